#pragma once

// Panels: elements that hold and place other elements.
//   Grid         rows and columns of Auto, Star or Pixel size (a QGridLayout with stretch factors);
//                several children may share a cell, later ones drawn on top
//   StackPanel   children one after another, vertically or horizontally (a QBoxLayout)
//   Border       one child inside a background, an outline and rounded corners
//   Canvas       children at absolute positions (left, top), each at its own size
//   WrapGrid     children in cells of one fixed size, filling rows left to right
//   ScrollViewer one child that scrolls (a QScrollArea)
// A panel owns the children added to it. Padding is the room between a panel's edge and its
// children.

#include <functional>
#include <optional>
#include <vector>

#include <QFrame>
#include <QScrollArea>
#include <QWidget>

#include "Platform/UI/Element.h"

class QBoxLayout;
class QGridLayout;

namespace UI {

struct GridLength {
    enum class Kind { automatic, star, pixel };
    Kind kind = Kind::star;
    double value = 1;
    static GridLength Auto() { return {Kind::automatic, 0}; }
    static GridLength Star(double weight = 1) { return {Kind::star, weight}; }
    static GridLength Pixel(double size) { return {Kind::pixel, size}; }
};

// What every panel shares: its children, background and padding.
class Panel : public ElementOf<QWidget> {
public:
    std::vector<Element*> children() const;
    void setBackground(Color color);
    Color background() const { return background_; }
    virtual void setPadding(Thickness padding);
    // Removes the child (it is deleted when `destroy`, else left without a parent).
    virtual void remove(Element* child, bool destroy = true) = 0;
    void clear();

protected:
    Panel();
    void paintEvent(QPaintEvent* event) override;
    // Takes `child` out of the list; its former index, or none when it was not a child.
    std::optional<size_t> takeChild(Element* child);
    // Deletes a removed child, or leaves it without a parent.
    static void release(Element* child, bool destroy);
    std::vector<Element*> children_;
    Color background_ = transparent;
    Thickness padding_;
};

class Grid : public Panel {
public:
    Grid();
    void setRows(std::vector<GridLength> rows);
    void setColumns(std::vector<GridLength> columns);
    void addRow(GridLength row);
    void addColumn(GridLength column);
    const std::vector<GridLength>& rows() const { return rows_; }
    const std::vector<GridLength>& columns() const { return columns_; }
    // Adds `child` to the cell (row and column are limited to the defined ones).
    void add(Element* child, int row = 0, int column = 0, int rowSpan = 1, int columnSpan = 1);
    // Moves a child to another cell.
    void place(Element* child, int row, int column, int rowSpan = 1, int columnSpan = 1);
    void remove(Element* child, bool destroy = true) override;
    void setRowSpacing(double spacing);
    void setColumnSpacing(double spacing);
    void setPadding(Thickness padding) override;

private:
    struct Cell {
        int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    };
    void applyDefinitions();
    void rebuild();
    QGridLayout* layout_;
    std::vector<GridLength> rows_, columns_;
    std::vector<Cell> cells_;  // one per child, in children_ order
};

enum class Orientation { vertical, horizontal };

class StackPanel : public Panel {
public:
    explicit StackPanel(Orientation orientation = Orientation::vertical, double spacing = 0);
    void add(Element* child);
    void insert(size_t index, Element* child);
    // Moves a child to `index` (its place after the move) without taking it off the panel.
    void move(Element* child, size_t index);
    void remove(Element* child, bool destroy = true) override;
    void setSpacing(double spacing);
    void setPadding(Thickness padding) override;
    Orientation orientation() const { return orientation_; }

private:
    Orientation orientation_;
    QBoxLayout* layout_;
};

struct CornerRadius {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    constexpr CornerRadius() = default;
    constexpr CornerRadius(double all) : topLeft(all), topRight(all), bottomRight(all), bottomLeft(all) {}
    constexpr CornerRadius(double tl, double tr, double br, double bl)
        : topLeft(tl), topRight(tr), bottomRight(br), bottomLeft(bl) {}
};

class Border : public Panel {
public:
    Border();
    // The one child; a previous child is deleted.
    void setChild(Element* child);
    Element* child() const { return children_.empty() ? nullptr : children_.front(); }
    void remove(Element* child, bool destroy = true) override;
    void setBorderBrush(Color color);
    void setBorderThickness(Thickness thickness);
    void setCornerRadius(CornerRadius radius);
    void setPadding(Thickness padding) override;
    Color borderBrush() const { return borderBrush_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyInset();
    QGridLayout* layout_;
    Color borderBrush_ = transparent;
    Thickness borderThickness_;
    CornerRadius cornerRadius_;
};

// Children keep their own size (explicit width and height, else their natural size) at the
// position each sets with `setCanvasPosition`. A canvas asks for no room of its own.
class Canvas : public Panel {
public:
    Canvas();
    void add(Element* child);
    void remove(Element* child, bool destroy = true) override;
    QSize sizeHint() const override { return QSize(0, 0); }

protected:
    bool event(QEvent* event) override;

private:
    void placeChildren();
};

// Cells of `itemWidth` x `itemHeight`, as many to a row as fit the width.
class WrapGrid : public Panel {
public:
    WrapGrid(double itemWidth, double itemHeight);
    void add(Element* child);
    void remove(Element* child, bool destroy = true) override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    int columnsFor(int width) const;
    void placeChildren();
    int itemWidth_, itemHeight_;
};

enum class ScrollBarVisibility { disabled, automatic, hidden, visible };

class ScrollViewer : public ElementOf<QScrollArea> {
public:
    ScrollViewer();
    // The one child; a previous child is deleted.
    void setContent(Element* content);
    Element* content() const { return content_; }
    void setHorizontalScrollBarVisibility(ScrollBarVisibility visibility);
    void setVerticalScrollBarVisibility(ScrollBarVisibility visibility);
    double horizontalOffset() const;
    double verticalOffset() const;
    double viewportWidth() const;
    double viewportHeight() const;
    double extentHeight() const;
    // Scrolls to the offsets (either may be left as it is with NAN).
    void changeView(double horizontal, double vertical);
    // Called whenever the offsets or the size of the view change.
    std::function<void()> onViewChanged;
    // The vertical scroll bar floats over the content's right edge instead of taking its own
    // column, so content laid out for the whole width keeps it.
    void setVerticalScrollBarOverContent(bool over);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeFloatingBar();
    Element* content_ = nullptr;
    bool horizontalDisabled_ = true;
    QScrollBar* floatingBar_ = nullptr;
};

}  // namespace UI
