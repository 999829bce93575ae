#pragma once

#include <QWidget>

#include <vector>

class QButtonGroup;
class QPushButton;

namespace velm::ui {

// A row of exclusive checkable buttons, one selected at a time.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    int selectedSegment() const;
    // Selects a segment without emitting segmentChosen, which only a click sends.
    void selectSegment(int index);
    QPushButton* segment(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

signals:
    void segmentChosen(int index);

private:
    QButtonGroup* group_;
    std::vector<QPushButton*> buttons_;
};

} // namespace velm::ui
