/*
 * Turns a flat list of schema objects and a cache of their columns into the grouped rows of an
 * outline, narrowed by schema and by a text filter. The objects in scope are picked first; then
 * each kind in turn is sorted by name, filtered together with its columns and wrapped in a group
 * row. One Containment object, built once per call, does the filter tests. Schema names that are
 * canonically equivalent count as one, both when they are listed and when they are counted.
 */
#include "QueryTools/SchemaOutline.h"

#include "Base/Unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>

namespace velm {
namespace {

// NFC form, used as a key for schema names: "é" as one code point and as "e" plus U+0301 give the
// same bytes. If ICU fails, the input itself becomes the key.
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

// Case-folded, decomposed form: the fallback when no collator can be had.
icu::UnicodeString searchForm(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.foldCase();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return u;
    icu::UnicodeString n = nfd->normalize(u, status);
    return U_SUCCESS(status) ? n : u;
}

// The search filter's containment test: the user's locale, ignoring case but not accents ("cafe"
// does not find "café"), and matching whole characters only.
class Containment {
public:
    // Leaves collator_ null when ICU yields no usable collator or the needle is empty; in()
    // handles both cases, so construction has no failure to report.
    explicit Containment(std::string_view needle)
        : needle_(icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<int32_t>(needle.size())))),
          fallbackNeedle_(searchForm(needle)) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::getDefault();
        // Under LANG=C ICU's default is en_US_POSIX, whose collation tells every case apart.
        if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
            locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
        // StringSearch takes a RuleBasedCollator, so a collator of another class is treated like a
        // failure.
        auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
        if (U_FAILURE(status) || !rules || needle_.isEmpty())
            return;
        // Secondary strength compares base letters and accents and leaves out the tertiary level,
        // where upper and lower case differ.
        rules->setStrength(icu::Collator::SECONDARY);
        collator_.reset(static_cast<icu::RuleBasedCollator*>(collator.release()));
    }

    bool in(std::string_view text) const {
        if (needle_.isEmpty())
            return true;
        icu::UnicodeString haystack =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        // Answered here because ICU's string search reports an error for empty text.
        if (haystack.isEmpty())
            return false;
        if (collator_) {
            UErrorCode status = U_ZERO_ERROR;
            icu::StringSearch search(needle_, haystack, collator_.get(), nullptr, status);
            // An ICU error here or in first() falls through to the folded comparison below instead
            // of counting as "not found".
            if (U_SUCCESS(status)) {
                int32_t found = search.first(status);
                if (U_SUCCESS(status))
                    return found != USEARCH_DONE;
            }
        }
        return searchForm(text).indexOf(fallbackNeedle_) >= 0;
    }

private:
    icu::UnicodeString needle_;
    icu::UnicodeString fallbackNeedle_;
    std::unique_ptr<icu::RuleBasedCollator> collator_;
};

// The order of the groups in the outline. A kind that is not listed here gets no group, whatever
// objects exist.
constexpr SchemaObject::Kind groupOrder[] = {SchemaObject::Kind::key, SchemaObject::Kind::table,
                                             SchemaObject::Kind::view, SchemaObject::Kind::index,
                                             SchemaObject::Kind::function};

} // namespace

// Returns one spelling per distinct name, the first one met in the list, because try_emplace
// leaves an existing entry alone.
std::vector<std::string> SchemaOutline::schemaNames(const std::vector<SchemaObject>& objects) {
    // Canonically equivalent names are one name; the composed form orders by code point.
    std::map<std::string, std::string> names;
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
    // An empty schema name means the same as none: no restriction.
    const bool allSchemas = !schema || schema->empty();
    // Pointers into the caller's list, which has to stay unchanged until the rows are built.
    std::vector<const SchemaObject*> scoped;
    for (const auto& object : objects)
        if (allSchemas || unicode::canonicallyEqual(object.schema, *schema))
            scoped.push_back(&object);

    const std::string f = unicode::trimmed(filter);
    const Containment filterMatches(f);

    std::set<std::string> distinctSchemas;
    // Counted before the filter is applied, so typing in the filter does not make the schema
    // labels come and go.
    for (const auto* object : scoped)
        distinctSchemas.insert(composed(object->schema));
    const bool showSchemas = allSchemas && distinctSchemas.size() > 1;

    std::vector<Item> groups;
    for (SchemaObject::Kind kind : groupOrder) {
        std::vector<const SchemaObject*> ofKind;
        for (const auto* object : scoped)
            if (object->kind == kind)
                ofKind.push_back(object);
        // Stable, so objects whose names compare equal, such as the same table name in two
        // schemas, keep their input order.
        std::stable_sort(ofKind.begin(), ofKind.end(), [](const SchemaObject* a, const SchemaObject* b) {
            return unicode::localizedCaseInsensitiveCompare(a->name, b->name) < 0;
        });

        std::vector<Item> rows;
        for (const auto* object : ofKind) {
            const std::string id = object->id();
            std::vector<Item> columnRows;
            std::vector<bool> columnMatches;
            // An object without cached columns can still be kept through its own name.
            if (auto found = columns.find(id); found != columns.end()) {
                for (const auto& column : found->second) {
                    columnRows.push_back(Item{id + "#" + column.name, column.name, column.type, false, std::nullopt, {}});
                    // Kept in step with columnRows by index; a column matches through its name or
                    // its type.
                    columnMatches.push_back(filterMatches.in(column.name) || filterMatches.in(column.type));
                }
            }
            const bool objectMatches = filterMatches.in(object->name);
            const bool anyColumnMatches = std::find(columnMatches.begin(), columnMatches.end(), true) != columnMatches.end();
            if (!objectMatches && !anyColumnMatches)
                continue;
            std::vector<Item> children;
            // A match on the object's name keeps all its columns, otherwise just the matching ones
            // stay. For a table users with columns id (int) and email (text), "user" keeps both
            // and "mail" keeps email alone.
            for (std::size_t i = 0; i < columnRows.size(); ++i)
                if (objectMatches || columnMatches[i])
                    children.push_back(std::move(columnRows[i]));
            // Depends on the kind and not on the children, so a table whose columns are not cached
            // yet is still marked expandable.
            const bool expandable = kind == SchemaObject::Kind::table || kind == SchemaObject::Kind::view ||
                                    kind == SchemaObject::Kind::key;
            rows.push_back(Item{id, object->name, showSchemas ? object->schema : std::string(), expandable, *object,
                                std::move(children)});
        }
        if (rows.empty())
            continue;
        // Taken before the rows are moved into the group, and after filtering: 3 matches among 10
        // tables show "3".
        std::string count = std::to_string(rows.size());
        groups.push_back(Item{"group:" + std::string(rawValue(kind)), groupTitle(kind), std::move(count), true,
                              std::nullopt, std::move(rows)});
    }
    return groups;
}

} // namespace velm
