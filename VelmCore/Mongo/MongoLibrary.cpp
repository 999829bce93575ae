/*
 * Fills each function table from its shared library, looking up every listed name by the spelling
 * it has in the list.
 */
#include "Mongo/MongoLibrary.h"

namespace velm {

// Expands only where locals named `opened` and `table` exist.
#define VELM_RESOLVE(name) opened.resolve(table.name, #name);

BSONLibrary BSONLibrary::load() {
    const SharedLibrary opened(VELM_BSON_SONAME, SharedLibrary::Source::debianPackage("libbson-1.0-0"));
    BSONLibrary table;
    VELM_BSON_FUNCTIONS(VELM_RESOLVE)
    return table;
}

MongocLibrary MongocLibrary::load() {
    const SharedLibrary opened(VELM_MONGOC_SONAME, SharedLibrary::Source::debianPackage("libmongoc-1.0-0"));
    MongocLibrary table;
    VELM_MONGOC_FUNCTIONS(VELM_RESOLVE)
    return table;
}

#undef VELM_RESOLVE

} // namespace velm
