#pragma once

#include "Databases/SQLDatabase.h"
#include "Workspace/SchemaOutline.h"
#include "VelmUI/DialogService.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velm::ui {

// The schema side of a workspace window: the objects, the columns loaded so far, the chosen schema
// and the search text, and the details of a selected object. Knows no widget.
class SchemaSidebar {
public:
    SchemaSidebar(std::shared_ptr<SQLDatabase> database, DialogService& dialogs);

    // Reads the objects again (an error is shown and leaves none) and returns the schema names.
    // The chosen schema stays when it still exists, else every schema is shown.
    std::vector<std::string> reloadSchemaObjects();

    // The outline for the chosen schema and search text, with the columns loaded so far.
    std::vector<SchemaOutline::Item> items() const;

    // Whether expanding the object still has to load its columns.
    bool needsColumns(const SchemaObject& object) const;
    // Loads the columns of a table or view once; an error is shown and remembered as no columns.
    std::vector<TableColumn> loadColumns(const SchemaObject& object);
    // The columns already known for an object; none when never loaded.
    const std::vector<TableColumn>* cachedColumns(const SchemaObject& object) const;

    // The details lines of a selected object: kind, schema, name, columns, then the adapter's own.
    std::vector<DetailLine> objectDetails(const SchemaObject& object);

    void setSchema(std::optional<std::string> schema) { selectedSchema_ = std::move(schema); }
    void setFilter(std::string filter) { filter_ = std::move(filter); }
    const std::optional<std::string>& selectedSchema() const { return selectedSchema_; }
    const std::vector<SchemaObject>& objects() const { return objects_; }

    // Item ids the user expanded and did not collapse since.
    std::set<std::string> expandedIDs;

private:
    std::shared_ptr<SQLDatabase> database_;
    DialogService& dialogs_;
    std::vector<SchemaObject> objects_;
    SchemaOutline::ColumnCache columnCache_;
    std::set<std::string> loadedColumns_;
    std::optional<std::string> selectedSchema_;
    std::string filter_;
};

} // namespace velm::ui
