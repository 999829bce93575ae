/*
 * Builds the schema tree: groups by kind, objects within them and cached columns under each
 * object. items narrows the objects to one schema, then sorts and filters them kind by kind, while
 * schemaNames gives the distinct schemas. Both compare schemas in composed form, so different
 * encodings of a name do not split it.
 */
#include "Workspace/SchemaOutline.h"

#include "Base/TextContainment.h"
#include "Base/Unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>

namespace velm {
namespace {

// Returns the NFC form, in which "e" plus a combining acute equals the single "é", or the text
// unchanged if ICU reports an error. The normalizer belongs to ICU and must not be deleted.
std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString n = nfc->normalize(u, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string out;
    n.toUTF8String(out);
    return out;
}

// Also decides what appears: an object of a kind not listed here lands in no group.
constexpr SchemaObject::Kind groupOrder[] = {SchemaObject::Kind::key,   SchemaObject::Kind::table,
                                             SchemaObject::Kind::view,  SchemaObject::Kind::materializedView,
                                             SchemaObject::Kind::index, SchemaObject::Kind::function};

} // namespace

std::vector<std::string> SchemaOutline::schemaNames(const std::vector<SchemaObject>& objects) {
    // Canonically equivalent names are one name; the composed form orders by code point.
    std::map<std::string, std::string> names;
    // try_emplace keeps the first spelling met for each composed key, and that spelling is what is
    // returned.
    for (const auto& object : objects)
        names.try_emplace(composed(object.schema), object.schema);
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto& [key, name] : names)
        out.push_back(std::move(name));
    return out;
}

std::vector<SchemaOutline::Item> SchemaOutline::items(const std::vector<SchemaObject>& objects,
                                                      const ColumnCache& columns,
                                                      const std::optional<std::string>& schema,
                                                      std::string_view filter) {
    const bool allSchemas = !schema || schema->empty();
    // These pointers refer into the caller's objects, which must stay unchanged until the items
    // are built.
    std::vector<const SchemaObject*> scoped;
    for (const auto& object : objects)
        if (allSchemas || unicode::canonicallyEqual(object.schema, *schema))
            scoped.push_back(&object);

    const std::string f = unicode::trimmed(filter);
    const unicode::TextContainment filterMatches(f);

    std::set<std::string> distinctSchemas;
    for (const auto* object : scoped)
        distinctSchemas.insert(composed(object->schema));
    // Schema labels help only when rows from several schemas are mixed. This is settled before
    // filtering, so typing a filter does not make them come and go.
    const bool showSchemas = allSchemas && distinctSchemas.size() > 1;

    std::vector<Item> groups;
    for (SchemaObject::Kind kind : groupOrder) {
        std::vector<const SchemaObject*> ofKind;
        for (const auto* object : scoped)
            if (object->kind == kind)
                ofKind.push_back(object);
        std::stable_sort(ofKind.begin(), ofKind.end(), [](const SchemaObject* a, const SchemaObject* b) {
            return unicode::localizedCaseInsensitiveCompare(a->name, b->name) < 0;
        });

        std::vector<Item> rows;
        for (const auto* object : ofKind) {
            const std::string id = object->id();
            std::vector<Item> columnRows;
            std::vector<bool> columnMatches;
            // Only columns already in the cache can be shown or matched; nothing is loaded here.
            if (auto found = columns.find(id); found != columns.end()) {
                for (const auto& column : found->second) {
                    columnRows.push_back(Item{id + "#" + column.name, column.name, column.type, false, std::nullopt, {}});
                    // Filled in step with columnRows, so one index serves both below.
                    columnMatches.push_back(filterMatches.in(column.name) || filterMatches.in(column.type));
                }
            }
            const bool objectMatches = filterMatches.in(object->name);
            const bool anyColumnMatches = std::find(columnMatches.begin(), columnMatches.end(), true) != columnMatches.end();
            if (!objectMatches && !anyColumnMatches)
                continue;
            std::vector<Item> children;
            // A match on the object's name keeps all its columns; otherwise only matching ones
            // stay. Filter "mail" on table "users" with "id" and "email" shows "users" with
            // "email" alone.
            for (std::size_t i = 0; i < columnRows.size(); ++i)
                if (objectMatches || columnMatches[i])
                    children.push_back(std::move(columnRows[i]));
            const bool expandable = object->opensAsTable() || kind == SchemaObject::Kind::key;
            rows.push_back(Item{id, object->name, showSchemas ? object->schema : std::string(), expandable, *object,
                                std::move(children)});
        }
        if (rows.empty())
            continue;
        // Counted after filtering, so it gives the rows shown, and must be read before rows is
        // moved.
        std::string count = std::to_string(rows.size());
        groups.push_back(Item{"group:" + std::string(rawValue(kind)), groupTitle(kind), std::move(count), true,
                              std::nullopt, std::move(rows)});
    }
    return groups;
}

} // namespace velm
