#pragma once

#include "VelmUI/WorkspaceWindow/SchemaSidebar.h"

#include <QAbstractItemModel>
#include <QPersistentModelIndex>

#include <memory>
#include <vector>

namespace velm::ui {

// The schema outline as a tree: groups, objects, and columns that load when a table or view is
// first expanded (through fetchMore). Column 0 is the title, column 1 the count or type.
class SchemaTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    SchemaTreeModel(SchemaSidebar& sidebar, QObject* parent = nullptr);
    ~SchemaTreeModel() override;

    // Rebuilds the tree from the sidebar's current items.
    void rebuild();

    // The outline item at an index; none for the root.
    const SchemaOutline::Item* item(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    static constexpr int idRole = Qt::UserRole + 1;

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;

    SchemaSidebar& sidebar_;
    std::unique_ptr<Node> root_;
    bool announcingReset_ = false;
    std::vector<QPersistentModelIndex> pendingFetches_;
};

} // namespace velm::ui
