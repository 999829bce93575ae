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

SharedLibrary::Source SharedLibrary::Source::debianPackage(const std::string& package) {
    return {"Install the Debian package " + package + ".",
            "Install the Debian package " + package + " from Debian 12 or later."};
}

SharedLibrary::SharedLibrary(std::string file, Source source) : file_(std::move(file)), source_(std::move(source)) {
    dlerror();
    // Local: the library's names stay out of the global scope, as a linked library's would not, so
    // nothing loaded later binds to them by accident.
    handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw VelmError::message("The library " + file_ + " could not be loaded (" + loaderReason() + "). " +
                                 source_.toInstall);
}

void* SharedLibrary::symbol(const char* name) const {
    dlerror();
    void* found = dlsym(handle_, name);
    if (!found)
        throw VelmError::message("The library " + file_ + " has no function " + name + " (" + loaderReason() + "). " +
                                 source_.toUpdate);
    return found;
}

} // namespace velm
