/*
 * Opens the setup window and returns its status as the exit code.
 */
#include "ui/setup_form.hpp"

int main() {
    return server_setup::ui::open_gui();
}
