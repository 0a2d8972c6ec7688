// An instant stand-in for git and docker: "clone [--progress] URL" makes the directory that a
// clone of URL would, anything else just succeeds.
#include <sys/stat.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "clone") == 0) {
        std::string name = argv[argc - 1];
        name = name.substr(name.rfind('/') + 1);
        name = name.substr(0, name.rfind(".git"));
        mkdir(name.c_str(), 0777);
    }
    return 0;
}
