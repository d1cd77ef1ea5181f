// Folder links are not built yet: no folder has an address to open.
#include <string>

bool launcher_directory_url(const char *, std::string &address, std::string &error) {
    address.clear();
    error = "Folder links are not available in this build.";
    return false;
}
