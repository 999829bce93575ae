/*
 * Keeps secrets in the desktop keyring through libsecret, whose functions are resolved at run time
 * and called through a table of pointers. Each operation describes its item by the same schema and
 * a service and account pair, so what store() writes is what lookup() and remove() match. Values
 * and errors handed back by the library go straight into owning pointers. store() and remove()
 * throw on failure, while lookup() answers none.
 */
#include "Store/LibsecretBackend.h"

#include "Base/SharedLibrary.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Store/KeychainStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace velm {
namespace {

// Expanded twice, once to declare the table's members and once to resolve them, so a function
// added here gets both. GLib's own functions are called directly and need no entry.
#define VELM_LIBSECRET_FUNCTIONS(X)                                                                                    \
    X(secret_password_storev_binary_sync)                                                                              \
    X(secret_password_lookupv_binary_sync)                                                                             \
    X(secret_password_clearv_sync)                                                                                     \
    X(secret_value_new)                                                                                                \
    X(secret_value_get)                                                                                                \
    X(secret_value_unref)

// libsecret and the D-Bus stack it pulls in, loaded at the first use of the keyring.
struct LibsecretLibrary {
    VELM_LIBSECRET_FUNCTIONS(VELM_LIBRARY_MEMBER)

    static LibsecretLibrary load() {
        const SharedLibrary opened(VELM_LIBSECRET_SONAME, SharedLibrary::Source::debianPackage("libsecret-1-0"));
        LibsecretLibrary table;
#define VELM_RESOLVE(name) opened.resolve(table.name, #name);
        VELM_LIBSECRET_FUNCTIONS(VELM_RESOLVE)
#undef VELM_RESOLVE
        return table;
    }
};

const LibsecretLibrary& libsecret() {
    return loadedOnce<LibsecretLibrary>();
}

// Without flags the schema's name takes part in matching too, so changing it or an attribute would
// hide the items already stored. The entry with the null name ends the attribute list.
const SecretSchema* velmSchema() {
    static const SecretSchema schema = {
        "local.velm.database",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// unique_ptr skips its deleter for null, so g_error_free, which needs a real error, is not called
// when nothing failed.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { libsecret().secret_value_unref(value); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// The table borrows the texts: `account` must outlive it.
HashTablePtr attributesFor(const std::string& account) {
    // Hashing and comparing by content lets libsecret find the keys by their text. No destroy
    // functions are given, so freeing the table leaves the borrowed texts alone, which is also why
    // the casts from const do no harm.
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(KeychainStore::service));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

// Copies the text, so the message outlives the error it came from. Null is accepted because
// store() also fails on a FALSE result without an error.
std::string describe(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

} // namespace

void LibsecretBackend::store(const std::string& account, const std::string& secret) {
    auto attributes = attributesFor(account);
    // The explicit length keeps a secret with zero bytes whole; lookup() reads the length back the
    // same way.
    ValuePtr value(libsecret().secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // Only a title for people browsing the keyring; items are matched by their attributes, so the
    // label plays no part in finding them.
    const std::string label = std::string("Velm: ") + account;
    GError* raw = nullptr;
    // The service replaces an item with the same attributes in place: no delete first, so a failed
    // store cannot lose the secret already there.
    const gboolean stored = libsecret().secret_password_storev_binary_sync(
        velmSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw);
    // Owned only after the call, which is what fills `raw`; from here the error is freed on the
    // throwing path as well.
    ErrorPtr error(raw);
    if (!stored || error)
        throw VelmError::message("Unable to store the password in the keyring (" + describe(error.get()) + ").");
}

std::optional<std::string> LibsecretBackend::lookup(const std::string& account) {
    // Without libsecret there is no keyring to read from, as without a Secret Service.
    const LibsecretLibrary* library = nullptr;
    // store() and remove() let this failure reach their caller; here it has to become none,
    // because KeychainStore::load() promises not to throw.
    try {
        library = &libsecret();
    } catch (const VelmError&) {
        return std::nullopt;
    }
    auto attributes = attributesFor(account);
    GError* raw = nullptr;
    ValuePtr value(library->secret_password_lookupv_binary_sync(velmSchema(), attributes.get(), nullptr, &raw));
    ErrorPtr error(raw);
    // A null value without an error means no such item. The caller cannot tell that from a keyring
    // that failed.
    if (error || !value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = library->secret_value_get(value.get(), &length);
    // The bytes belong to `value`, so they are copied before it is released. Null bytes become the
    // empty text, as a string cannot be built from a null pointer.
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    // Callers treat secrets as text, so an item with other bytes reads as none but stays in the
    // keyring.
    if (!unicode::isValidUTF8(text))
        return std::nullopt;
    return text;
}

void LibsecretBackend::remove(const std::string& account) {
    auto attributes = attributesFor(account);
    GError* raw = nullptr;
    // FALSE without an error means there was nothing to remove.
    libsecret().secret_password_clearv_sync(velmSchema(), attributes.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error)
        throw VelmError::message("Unable to remove the password from the keyring (" + describe(error.get()) + ").");
}

} // namespace velm
