/*
 * Builds a row of checkable buttons in which a button's place in buttons_ is also its id in the
 * exclusive group, so clicks, queries and selection by code share one zero-based index.
 */
#include "VelmUI/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace velm::ui {

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent) : QWidget(parent) {
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const QString& label : labels) {
        auto* button = new QPushButton(label, this);
        button->setObjectName(QStringLiteral("segment") + label);
        button->setCheckable(true);
        group_->addButton(button, static_cast<int>(buttons_.size()));
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    if (!buttons_.empty())
        buttons_.front()->setChecked(true);
    // idClicked follows clicks and not setChecked(), which keeps selectSegment() silent.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::segmentChosen);
}

int SegmentedControl::selectedSegment() const {
    // Gives -1 when the control was built without labels, since nothing is checked then.
    return group_->checkedId();
}

void SegmentedControl::selectSegment(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < buttons_.size())
        buttons_[static_cast<std::size_t>(index)]->setChecked(true);
}

} // namespace velm::ui
