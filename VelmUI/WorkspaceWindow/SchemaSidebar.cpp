/*
 * Keeps the database's objects and their columns, and hands both to SchemaOutline to build the
 * outline for the chosen schema and filter. Columns are read per object on demand, either by
 * loadColumns or by objectDetails, and both fill the same cache under the object's id. A failed
 * read is cached as an empty list, so it is not tried again on the next expansion or selection.
 */
#include "VelmUI/WorkspaceWindow/SchemaSidebar.h"

#include "Base/RawEnum.h"
#include "VelmUI/UIHelpers.h"

#include <algorithm>

namespace velm::ui {

namespace {

bool hasColumns(const SchemaObject& object) {
    return object.opensAsTable();
}

} // namespace

SchemaSidebar::SchemaSidebar(std::shared_ptr<SQLDatabase> database, DialogService& dialogs)
    : database_(std::move(database)), dialogs_(dialogs) {}

std::vector<std::string> SchemaSidebar::reloadSchemaObjects() {
    // A failed read drops the former objects too, so the outline does not show a list that could
    // not be confirmed.
    if (!reportingErrors(dialogs_, [&] { objects_ = database_->schemaObjects(); }))
        objects_.clear();
    std::vector<std::string> names = SchemaOutline::schemaNames(objects_);
    if (selectedSchema_ && std::find(names.begin(), names.end(), *selectedSchema_) == names.end())
        selectedSchema_.reset();
    return names;
}

std::vector<SchemaOutline::Item> SchemaSidebar::items() const {
    return SchemaOutline::items(objects_, columnCache_, selectedSchema_, filter_);
}

bool SchemaSidebar::needsColumns(const SchemaObject& object) const {
    // An object needs columns only while neither record knows its id; a load that failed or found
    // none counts as done.
    return hasColumns(object) && loadedColumns_.count(object.id()) == 0 && columnCache_.count(object.id()) == 0;
}

std::vector<TableColumn> SchemaSidebar::loadColumns(const SchemaObject& object) {
    if (!hasColumns(object))
        return {};
    const std::string id = object.id();
    if (auto cached = columnCache_.find(id); cached != columnCache_.end())
        return cached->second;
    // Marked before the query, so needsColumns already says no while the query or its error
    // message is under way.
    loadedColumns_.insert(id);
    std::vector<TableColumn> columns;
    if (!reportingErrors(dialogs_, [&] { columns = database_->columns(object.lookupName()); }))
        columns.clear();
    columnCache_[id] = columns;
    return columns;
}

const std::vector<TableColumn>* SchemaSidebar::cachedColumns(const SchemaObject& object) const {
    auto found = columnCache_.find(object.id());
    // Null means never loaded; a pointer to an empty list means the load gave no columns or
    // failed. Callers must keep the two apart.
    return found == columnCache_.end() ? nullptr : &found->second;
}

std::vector<DetailLine> SchemaSidebar::objectDetails(const SchemaObject& object) {
    std::vector<DetailLine> lines{{"kind", std::string(rawValue(object.kind))},
                                  {"schema", object.schema},
                                  {"name", object.name}};
    if (hasColumns(object)) {
        const std::string id = object.id();
        if (!columnCache_.count(id)) {
            std::vector<TableColumn> fetched;
            try {
                fetched = database_->columns(object.lookupName());
            } catch (const std::exception&) {
                fetched.clear(); // a selection shows what it can without a message
            }
            // Shared with loadColumns, so expanding this object later takes the columns from the
            // cache without a second query.
            columnCache_[id] = std::move(fetched);
            loadedColumns_.insert(id);
        }
        for (const TableColumn& column : columnCache_[id])
            lines.push_back({column.name, column.type});
    }
    // Unlike the column read, a failure here is shown, and the lines gathered so far are still
    // returned.
    try {
        std::vector<DetailLine> more = database_->relationDetails(object);
        lines.insert(lines.end(), more.begin(), more.end());
    } catch (const std::exception& error) {
        showError(dialogs_, error);
    }
    return lines;
}

} // namespace velm::ui
