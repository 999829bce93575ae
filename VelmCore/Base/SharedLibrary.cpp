#include "Base/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace velm {
namespace {

std::string loaderReason() {
    const char* reason = dlerror();
    return reason ? reason : "the dynamic loader gave no reason";
}

} // namespace

SharedLibrary::SharedLibrary(std::string file, std::string package)
    : file_(std::move(file)), package_(std::move(package)) {
    dlerror();
    // Local: the library's names stay out of the global scope, as a linked library's would not, so
    // nothing loaded later binds to them by accident.
    handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw VelmError::message("The library " + file_ + " could not be loaded (" + loaderReason() +
                                 "). Install the Debian package " + package_ + ".");
}

void* SharedLibrary::symbol(const char* name) const {
    dlerror();
    void* found = dlsym(handle_, name);
    if (!found)
        throw VelmError::message("The library " + file_ + " has no function " + name + " (" + loaderReason() +
                                 "). Install the Debian package " + package_ + " from Debian 12 or later.");
    return found;
}

} // namespace velm
