/*
 * Presents the sidebar's outline to Qt views as a tree of owned nodes, with each index carrying a
 * pointer to its node. rebuild replaces the whole tree inside a model reset; fetchMore later adds
 * column rows under one table or view, reading them through the sidebar's cache. A view is
 * expected to ask hasChildren and canFetchMore first, and these answer without querying the
 * database. Fetches asked for during a reset wait in a queue until it ends.
 */
#include "VelmUI/WorkspaceWindow/SchemaTreeModel.h"

#include <QFont>

namespace velm::ui {

// One row of the tree. It owns its children and points back to its parent, and row repeats its
// position among its siblings so that parent() can build an index without searching.
struct SchemaTreeModel::Node {
    SchemaOutline::Item item;
    Node* parent = nullptr;
    int row = 0;
    bool fetched = false;
    std::vector<std::unique_ptr<Node>> children;

    // Replaces all children with nodes built recursively from the items. The old nodes are
    // destroyed, and indexes point straight at nodes, so call this only between the model's begin
    // and end notices.
    void adopt(const std::vector<SchemaOutline::Item>& items) {
        children.clear();
        for (const SchemaOutline::Item& child : items) {
            auto node = std::make_unique<Node>();
            node->item = child;
            // The child nodes hold these items from here on, so the copy kept in the node drops
            // its own.
            node->item.children.clear();
            node->parent = this;
            // Taken before the push, so the first child gets row 0 and the third gets row 2.
            node->row = static_cast<int>(children.size());
            // Children that came with the outline count as fetched, so fetchMore does not add the
            // same columns again.
            node->fetched = !child.children.empty();
            node->adopt(child.children);
            children.push_back(std::move(node));
        }
    }
};

namespace {

bool holdsColumns(const SchemaOutline::Item& item) {
    return item.object &&
           item.object->opensAsTable();
}

} // namespace

SchemaTreeModel::SchemaTreeModel(SchemaSidebar& sidebar, QObject* parent)
    : QAbstractItemModel(parent), sidebar_(sidebar), root_(std::make_unique<Node>()) {}

SchemaTreeModel::~SchemaTreeModel() = default;

void SchemaTreeModel::rebuild() {
    beginResetModel();
    root_->adopt(sidebar_.items());
    // Views react to the reset inside endResetModel and may call fetchMore from there; the flag
    // sends those calls to the queue. It must be down again before the queue runs, or each fetch
    // would only be queued once more.
    announcingReset_ = true;
    endResetModel();
    announcingReset_ = false;
    // Loads asked for by the views while they took in the reset, now that it is over.
    const std::vector<QPersistentModelIndex> pending = std::move(pendingFetches_);
    pendingFetches_.clear();
    // Each fetch may insert rows; the persistent indexes follow such changes, and one that no
    // longer points at a row is skipped.
    for (const QPersistentModelIndex& index : pending)
        if (index.isValid())
            fetchMore(index);
}

SchemaTreeModel::Node* SchemaTreeModel::nodeOf(const QModelIndex& index) const {
    // The invalid index stands for the hidden root, which lets the other methods treat top-level
    // rows like any others.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

const SchemaOutline::Item* SchemaTreeModel::item(const QModelIndex& index) const {
    return index.isValid() ? &nodeOf(index)->item : nullptr;
}

QModelIndex SchemaTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // hasIndex checks the row and column against rowCount and columnCount, so the child access
    // below stays in range.
    if (!hasIndex(row, column, parent))
        return {};
    return createIndex(row, column, nodeOf(parent)->children[static_cast<std::size_t>(row)].get());
}

QModelIndex SchemaTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    Node* parent = nodeOf(child)->parent;
    // Top-level rows report no parent, as the root itself has no index.
    if (!parent || parent == root_.get())
        return {};
    return createIndex(parent->row, 0, parent);
}

int SchemaTreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 carries children, matching the column 0 that parent() puts in its indexes.
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int SchemaTreeModel::columnCount(const QModelIndex&) const {
    return 2;
}

QVariant SchemaTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const SchemaOutline::Item& item = nodeOf(index)->item;
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(index.column() == 0 ? item.title : item.subtitle);
    case Qt::ToolTipRole:
        return QString::fromStdString(item.title);
    case Qt::FontRole: {
        QFont font;
        if (!item.object) {
            font.setWeight(QFont::DemiBold);
            font.setPointSizeF(font.pointSizeF() * 0.9);
        }
        return font;
    }
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case idRole:
        return QString::fromStdString(item.id);
    default:
        return {};
    }
}

bool SchemaTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return !root_->children.empty();
    if (parent.column() > 0)
        return false;
    // A table or view shows its expander before its columns load; a key, which never gets
    // children, and a table whose columns came back empty show none.
    return !nodeOf(parent)->children.empty() || canFetchMore(parent);
}

bool SchemaTreeModel::canFetchMore(const QModelIndex& parent) const {
    if (!parent.isValid() || parent.column() > 0)
        return false;
    const Node* node = nodeOf(parent);
    // Refuses a node already fetched or filled, and items that have no columns to give.
    if (node->fetched || !node->children.empty() || !holdsColumns(node->item))
        return false;
    // Columns still to load, or loaded since the node was built (by selecting the table).
    const SchemaObject& object = *node->item.object;
    const std::vector<TableColumn>* cached = sidebar_.cachedColumns(object);
    // Selecting a table runs objectDetails, which fills the cache but adds no rows. needsColumns
    // then says no, so a non-empty cached list must also count as something to fetch.
    return sidebar_.needsColumns(object) || (cached && !cached->empty());
}

void SchemaTreeModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent))
        return;
    // Rows cannot be inserted while views are still taking in a reset; rebuild() loads them after.
    if (announcingReset_) {
        pendingFetches_.emplace_back(parent);
        return;
    }
    Node* node = nodeOf(parent);
    // Set before the load, so a view asking again meanwhile is told there is nothing to fetch. It
    // stays set when no columns come back, until a rebuild makes new nodes.
    node->fetched = true;
    const SchemaObject object = *node->item.object;
    const std::vector<TableColumn> columns = sidebar_.loadColumns(object);
    // Leaves before the insert notice, because an empty list would announce the impossible range 0
    // to -1.
    if (columns.empty())
        return;
    std::vector<SchemaOutline::Item> items;
    for (const TableColumn& column : columns)
        items.push_back({object.id() + "#" + column.name, column.name, column.type, false, std::nullopt, {}});
    // Qt takes the last row inclusively: three columns announce rows 0 to 2. The node had no
    // children, so adopt numbers the new ones from 0 to match.
    beginInsertRows(parent, 0, static_cast<int>(items.size()) - 1);
    node->adopt(items);
    endInsertRows();
}

} // namespace velm::ui
