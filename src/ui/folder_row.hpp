// The form's "Folder" row: where the run goes, shown as a read-only path that can be selected
// and copied, with "Choose…" beside it, which picks another folder with Tk's chooser. The form
// disables "Choose…" with its other inputs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tk/interp.hpp"
#include "ui/entry_menu.hpp"

namespace server_setup::ui {

class FolderRow {
  public:
    // Made as the frame `path`, showing `folder`; `chosen` is told of each folder chosen.
    FolderRow(tk::Interp& interp, const std::string& path, const std::string& folder,
              EntryMenu& menu, std::function<void(const std::string&)> chosen);
    FolderRow(const FolderRow&) = delete;
    FolderRow& operator=(const FolderRow&) = delete;

    std::string folder();

    const std::string path;
    const std::string entry;
    const std::string button;

  private:
    void choose();

    tk::Interp& interp_;
    std::function<void(const std::string&)> chosen_;
    std::vector<tk::Command> handlers_;
};

}  // namespace server_setup::ui
