#pragma once

#include "Base/VelmError.h"

#include <mutex>
#include <optional>
#include <string>

namespace velm {

// A C library opened when it is first needed instead of linked, so that starting the application
// doesn't load it and everything it pulls in. The handle stays open for the life of the process:
// handles the library made may be released as late as exit.
class SharedLibrary {
public:
    // Where a library comes from: the last sentence of the errors when it is missing, or too old to
    // have a function.
    struct Source {
        std::string toInstall;
        std::string toUpdate;

        // A library of one of Debian's packages.
        static Source debianPackage(const std::string& package);
    };

    // Opens `file`: a soname, searched for where the dynamic loader searches for linked libraries, or
    // a full path. Throws VelmError, ending with `source`'s sentence.
    SharedLibrary(std::string file, Source source);

    // Sets `function` to the library's function `name`. Throws VelmError when the library lacks it.
    template <class Function> void resolve(Function& function, const char* name) const {
        function = reinterpret_cast<Function>(symbol(name));
    }

private:
    void* symbol(const char* name) const;

    std::string file_;
    Source source_;
    void* handle_ = nullptr;
};

// A member of a library's table of functions: a pointer of the declared function's type, named as the
// function, so that a call reads as the C call does: `curl().curl_easy_init()`.
#define VELM_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;

// The table `Library::load()` makes, made once per process from whichever thread asks first. A failure
// is kept and thrown again on every later call.
template <class Library> const Library& loadedOnce() {
    static std::once_flag once;
    static std::optional<Library> library;
    static std::string failure;
    std::call_once(once, [] {
        try {
            library.emplace(Library::load());
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    if (!library)
        throw VelmError::message(failure);
    return *library;
}

} // namespace velm
