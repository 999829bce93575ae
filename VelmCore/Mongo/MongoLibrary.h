/*
 * Reaches libbson and libmongoc through tables of function pointers filled at run time, while
 * types, constants and signatures come from their headers at compile time. Each list macro names
 * its library's functions once and is expanded twice: in the struct, to declare a member for each
 * name, and in that struct's load(), to look the name up. Code calls libbson() or libmongoc() and
 * then the member, as in libbson().bson_free(p), so the first such call decides when loading
 * happens. A function left out of a list has no member, and a call to it through the table does
 * not compile.
 */
#pragma once

#include "Base/SharedLibrary.h"

#include <mongoc/mongoc.h>

// Exported by the client library, and the one way to open its usual stream (socket, TLS handshake
// with the client's TLS options, buffering) from a custom initiator; its public header leaves it out.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host, void* user_data,
                                                                   bson_error_t* error);

namespace velm {

// Every libbson function the MongoDB adapter, its documents and its reply check call, listed once for
// the table and its loader. The library's macros (BSON_APPEND_INT64, BCON_NEW, BSON_ITER_HOLDS_*) call
// its functions directly, so they are not used.
#define VELM_BSON_FUNCTIONS(X)                                                                                         \
    X(bson_new)                                                                                                        \
    X(bson_init_static)                                                                                                \
    X(bson_destroy)                                                                                                    \
    X(bson_free)                                                                                                       \
    X(bson_get_data)                                                                                                   \
    X(bson_append_int32)                                                                                               \
    X(bson_append_int64)                                                                                               \
    X(bson_append_utf8)                                                                                                \
    X(bson_append_document)                                                                                            \
    X(bson_append_iter)                                                                                                \
    X(bson_as_relaxed_extended_json)                                                                                   \
    X(bson_validate_with_error)                                                                                        \
    X(bson_set_error)                                                                                                  \
    X(bson_strfreev)                                                                                                   \
    X(bson_oid_to_string)                                                                                              \
    X(bson_iter_init)                                                                                                  \
    X(bson_iter_init_find)                                                                                             \
    X(bson_iter_next)                                                                                                  \
    X(bson_iter_recurse)                                                                                               \
    X(bson_iter_key)                                                                                                   \
    X(bson_iter_type)                                                                                                  \
    X(bson_iter_utf8)                                                                                                  \
    X(bson_iter_int32)                                                                                                 \
    X(bson_iter_int64)                                                                                                 \
    X(bson_iter_double)                                                                                                \
    X(bson_iter_bool)                                                                                                  \
    X(bson_iter_oid)                                                                                                   \
    X(bson_json_data_reader_new)                                                                                       \
    X(bson_json_data_reader_ingest)                                                                                    \
    X(bson_json_reader_read)                                                                                           \
    X(bson_json_reader_destroy)

// Every libmongoc function the MongoDB adapter calls.
#define VELM_MONGOC_FUNCTIONS(X)                                                                                       \
    X(mongoc_init)                                                                                                     \
    X(mongoc_log_set_handler)                                                                                          \
    X(mongoc_log_default_handler)                                                                                      \
    X(mongoc_uri_new_with_error)                                                                                       \
    X(mongoc_uri_destroy)                                                                                              \
    X(mongoc_uri_copy)                                                                                                 \
    X(mongoc_uri_get_password)                                                                                         \
    X(mongoc_uri_get_database)                                                                                         \
    X(mongoc_uri_has_option)                                                                                           \
    X(mongoc_uri_set_option_as_int32)                                                                                  \
    X(mongoc_uri_set_compressors)                                                                                      \
    X(mongoc_client_new_from_uri_with_error)                                                                           \
    X(mongoc_client_destroy)                                                                                           \
    X(mongoc_client_set_error_api)                                                                                     \
    X(mongoc_client_set_stream_initiator)                                                                              \
    X(mongoc_client_default_stream_initiator)                                                                          \
    X(mongoc_client_get_database)                                                                                      \
    X(mongoc_database_destroy)                                                                                         \
    X(mongoc_database_command_simple)                                                                                  \
    X(mongoc_database_get_collection)                                                                                  \
    X(mongoc_database_get_collection_names_with_opts)                                                                  \
    X(mongoc_collection_destroy)                                                                                       \
    X(mongoc_collection_find_with_opts)                                                                                \
    X(mongoc_collection_aggregate)                                                                                     \
    X(mongoc_collection_count_documents)                                                                               \
    X(mongoc_cursor_next)                                                                                              \
    X(mongoc_cursor_error)                                                                                             \
    X(mongoc_cursor_destroy)                                                                                           \
    X(mongoc_stream_read)                                                                                              \
    X(mongoc_stream_writev)                                                                                            \
    X(mongoc_stream_flush)                                                                                             \
    X(mongoc_stream_close)                                                                                             \
    X(mongoc_stream_destroy)                                                                                           \
    X(mongoc_stream_failed)                                                                                            \
    X(mongoc_stream_setsockopt)                                                                                        \
    X(mongoc_stream_check_closed)                                                                                      \
    X(mongoc_stream_timed_out)                                                                                         \
    X(mongoc_stream_should_retry)

// libbson alone, loaded when the first document is read or written: reading a command line or checking
// a reply needs no client.
struct BSONLibrary {
    // Gives one member for each name in VELM_BSON_FUNCTIONS: the entry X(bson_free) becomes the
    // member bson_free, and load() looks up the text "bson_free" to fill it. To use another
    // libbson function, add its name to the list; a member written here by hand would be left
    // unfilled by load(). The order of the entries does not matter, since callers go by name. The
    // library's ownership rules still hold through the table: text from
    // bson_as_relaxed_extended_json goes back through bson_free, a document from bson_new through
    // bson_destroy, and an array of collection names through bson_strfreev.
    VELM_BSON_FUNCTIONS(VELM_LIBRARY_MEMBER)

    static BSONLibrary load();
};

// The MongoDB client library, loaded when the first MongoDB connection opens; it brings its TLS,
// SASL, compression and encryption libraries along.
struct MongocLibrary {
    // Filled from its list in the same way as BSONLibrary. load() does no more than fill the
    // table: mongoc_init is one of the entries and has to be called through it before the client
    // functions are used. What one entry creates, its partner here releases: a client goes to
    // mongoc_client_destroy, a collection to mongoc_collection_destroy, a cursor to
    // mongoc_cursor_destroy. The mongoc_stream_* entries serve the reply guard, which forwards the
    // library's stream calls to the stream it wraps, and mongoc_client_default_stream_initiator is
    // listed because the guard opens the real connection with it first.
    VELM_MONGOC_FUNCTIONS(VELM_LIBRARY_MEMBER)

    static MongocLibrary load();
};

// The loaded libraries; each throws VelmError when its library cannot be loaded.
inline const BSONLibrary& libbson() {
    // A failed load surfaces at whichever call first needs the library, so code that handles
    // documents has to expect the exception there and not just when a connection opens. The wire
    // check is such a place: documentProblem calls bson_init_static and bson_validate_with_error
    // through this table. Its own length tests and structure walk come first and do not touch the
    // library, so a document refused by them never gets that far. The reference is const, so
    // callers cannot replace an entry, and the structs they pass, such as bson_t and bson_error_t,
    // are their own.
    return loadedOnce<BSONLibrary>();
}
// The reply guard's constructor calls this to install its stream initiator, so the client library
// is already loaded when openChecked first runs. That order matters because openChecked is
// noexcept: a load failing inside it would end the program instead of reaching a caller as
// VelmError. The guard's other stream functions are also called from the library's C code, which
// cannot pass an exception on, so they too rely on the load having succeeded earlier. A connection
// works with both tables, this one for clients, cursors and streams and libbson() for documents
// and error records.
inline const MongocLibrary& libmongoc() {
    return loadedOnce<MongocLibrary>();
}

} // namespace velm
