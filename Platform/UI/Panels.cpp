/*
 * Implements panels that own child elements and place them, through a Qt layout (Grid, StackPanel,
 * Border) or by setting geometry themselves (Canvas, WrapGrid), plus a viewer that scrolls one
 * child. On removal, takeChild() takes the child out of children_, the panel drops any matching
 * cell or layout item, and release() deletes or unparents the child. In Grid and StackPanel a
 * child's position in children_ is also its index in the cells or the layout, so both must change
 * together. ScrollViewer is no Panel: it leaves its content to QScrollArea.
 */
#include "Platform/UI/Panels.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace UI {

namespace {
// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int pixels(double value) { return int(std::lround(value)); }

// Stretch factors are whole numbers; star weights keep two decimals of precision.
int stretchOf(const GridLength& length) {
    // Star(1.5) gives 150 and Star(1) gives 100. A tiny weight such as 0.001 rounds to 0 and is
    // lifted to 1, because 0 is the factor of automatic and pixel sizes, which do not share in the
    // spare room.
    return length.kind == GridLength::Kind::star ? std::max(1, int(std::lround(length.value * 100))) : 0;
}
}  // namespace

// ---- Panel ----

Panel::Panel() { setAttribute(Qt::WA_NoSystemBackground); }

std::vector<Element*> Panel::children() const { return children_; }

void Panel::setBackground(Color color) {
    background_ = color;
    update();
}

void Panel::setPadding(Thickness padding) { padding_ = padding; }

// The index is that from before the removal, so the caller can use it to drop the matching cell or
// layout item.
std::optional<size_t> Panel::takeChild(Element* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return std::nullopt;
    const size_t index = size_t(it - children_.begin());
    children_.erase(it);
    return index;
}

// Call this last, once the child is out of children_ and the layout. Without `destroy`, the child
// has no parent afterwards and the caller must see to its deletion.
void Panel::release(Element* child, bool destroy) {
    if (destroy) {
        delete child;
    } else {
        child->asWidget()->setParent(nullptr);
    }
}

// Each remove() must shorten children_, or this loop would not end.
void Panel::clear() {
    while (!children_.empty()) remove(children_.back(), true);
}

void Panel::paintEvent(QPaintEvent*) {
    if (background_.a == 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(background_));
}

// ---- Grid ----

Grid::Grid() : layout_(new QGridLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    applyDefinitions();
}

void Grid::applyDefinitions() {
    // Without definitions a grid is one star row and one star column, as in the design.
    const size_t rowCount = std::max<size_t>(1, rows_.size());
    const size_t columnCount = std::max<size_t>(1, columns_.size());
    // QGridLayout never lowers its row count, so rows left over from earlier definitions are
    // visited too and set to zero. Going from three rows to one clears the stretch and minimum
    // height of rows 1 and 2, which would otherwise go on taking room.
    for (int r = 0; r < std::max<int>(layout_->rowCount(), int(rowCount)); ++r) {
        const GridLength length = size_t(r) < rows_.size() ? rows_[r] : GridLength::Star();
        const bool used = size_t(r) < rowCount;
        layout_->setRowStretch(r, used ? stretchOf(length) : 0);
        // QGridLayout has no fixed row height, so a pixel row is a minimum height with a stretch
        // of 0.
        layout_->setRowMinimumHeight(r, used && length.kind == GridLength::Kind::pixel ? pixels(length.value) : 0);
    }
    for (int c = 0; c < std::max<int>(layout_->columnCount(), int(columnCount)); ++c) {
        const GridLength length = size_t(c) < columns_.size() ? columns_[c] : GridLength::Star();
        const bool used = size_t(c) < columnCount;
        layout_->setColumnStretch(c, used ? stretchOf(length) : 0);
        layout_->setColumnMinimumWidth(c, used && length.kind == GridLength::Kind::pixel ? pixels(length.value) : 0);
    }
    layout_->invalidate();
}

// Definitions and children may be set in either order, because cells_ keeps the cell that was
// asked for. A child added for row 2 while the grid has one row sits in row 0, and moves to row 2
// once three rows are defined.
void Grid::setRows(std::vector<GridLength> rows) {
    rows_ = std::move(rows);
    rebuild();
}

void Grid::setColumns(std::vector<GridLength> columns) {
    columns_ = std::move(columns);
    rebuild();
}

void Grid::addRow(GridLength row) {
    rows_.push_back(row);
    rebuild();
}

void Grid::addColumn(GridLength column) {
    columns_.push_back(column);
    rebuild();
}

// Cells are limited to the defined rows and columns, so a definition change can move children.
void Grid::rebuild() {
    while (QLayoutItem* item = layout_->takeAt(0)) delete item;
    applyDefinitions();
    const int rowCount = int(std::max<size_t>(1, rows_.size()));
    const int columnCount = int(std::max<size_t>(1, columns_.size()));
    for (size_t i = 0; i < children_.size(); ++i) {
        const Cell& cell = cells_[i];
        const int row = std::clamp(cell.row, 0, rowCount - 1);
        const int column = std::clamp(cell.column, 0, columnCount - 1);
        // The span is cut to the rows left below the start: row 1 with a span of 5 in a three-row
        // grid gives 2. As row is at most rowCount - 1, the upper limit is at least 1 and the
        // clamp is valid.
        const int rowSpan = std::clamp(cell.rowSpan, 1, rowCount - row);
        const int columnSpan = std::clamp(cell.columnSpan, 1, columnCount - column);
        layout_->addItem(new ElementItem(children_[i]->asWidget()), row, column, rowSpan, columnSpan);
    }
    // Later children lie on top.
    for (Element* child : children_) child->asWidget()->raise();
}

void Grid::add(Element* child, int row, int column, int rowSpan, int columnSpan) {
    adopt(this, child);
    children_.push_back(child);
    // Both lists must have grown before rebuild(), which reads cells_[i] for each child.
    cells_.push_back({row, column, rowSpan, columnSpan});
    rebuild();
}

void Grid::place(Element* child, int row, int column, int rowSpan, int columnSpan) {
    auto it = std::find(children_.begin(), children_.end(), child);
    // An element that is not a child of this grid is ignored.
    if (it == children_.end()) return;
    cells_[size_t(it - children_.begin())] = {row, column, rowSpan, columnSpan};
    rebuild();
}

void Grid::remove(Element* child, bool destroy) {
    const auto index = takeChild(child);
    if (!index) return;
    // The cell goes before rebuild(), or each later child would take its predecessor's cell. The
    // child is released only after rebuild() has dropped the layout item that points at its
    // widget.
    cells_.erase(cells_.begin() + long(*index));
    rebuild();
    release(child, destroy);
}

void Grid::setRowSpacing(double spacing) { layout_->setVerticalSpacing(pixels(spacing)); }
void Grid::setColumnSpacing(double spacing) { layout_->setHorizontalSpacing(pixels(spacing)); }

void Grid::setPadding(Thickness padding) {
    Panel::setPadding(padding);
    layout_->setContentsMargins(padding.rounded());
}

// ---- StackPanel ----

StackPanel::StackPanel(Orientation orientation, double spacing)
    : orientation_(orientation),
      layout_(new QBoxLayout(orientation == Orientation::vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight,
                             this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(pixels(spacing));
    // Children get their natural length along the stack; what is left stays empty at the end.
    layout_->addStretch(1);
}

void StackPanel::add(Element* child) { insert(children_.size(), child); }

void StackPanel::insert(size_t index, Element* child) {
    // An index past the end appends. The layout holds one item more than children_, the closing
    // stretch: with three children it sits at 3, and inserting at 3 puts the new child before it,
    // so layout index and child index stay equal.
    index = std::min(index, children_.size());
    adopt(this, child);
    children_.insert(children_.begin() + long(index), child);
    layout_->insertItem(int(index), new ElementItem(child->asWidget()));
    // A stack's children never overlap, so their stacking order does not show: nothing is
    // raised again (which made every insert into a long panel cost as much as the panel).
}

void StackPanel::move(Element* child, size_t index) {
    const auto at = std::find(children_.begin(), children_.end(), child);
    if (at == children_.end()) return;
    const size_t from = size_t(at - children_.begin());
    // The last valid place is size - 1, as the child itself is taken out first. Moving a to 2 in
    // a, b, c leaves b, c after the erase, and the insert at 2 gives b, c, a.
    index = std::min(index, children_.size() - 1);
    if (from == index) return;
    children_.erase(at);
    children_.insert(children_.begin() + long(index), child);
    // Only the layout item is replaced; the widget keeps its parent. The layout repeats the order
    // of steps used on children_, so the indexes agree.
    delete layout_->takeAt(int(from));
    layout_->insertItem(int(index), new ElementItem(child->asWidget()));
}

void StackPanel::remove(Element* child, bool destroy) {
    const auto index = takeChild(child);
    if (!index) return;
    delete layout_->takeAt(int(*index));
    release(child, destroy);
}

void StackPanel::setSpacing(double spacing) { layout_->setSpacing(pixels(spacing)); }

void StackPanel::setPadding(Thickness padding) {
    Panel::setPadding(padding);
    layout_->setContentsMargins(padding.rounded());
}

// ---- Border ----

Border::Border() : layout_(singleCellLayout(this)) {}

void Border::setChild(Element* child) {
    // Setting the present child again must stop here, or the next line would delete the very
    // element being set. A null child just empties the border.
    if (child == this->child()) return;
    if (Element* old = this->child()) remove(old, true);
    if (!child) return;
    adopt(this, child);
    children_.push_back(child);
    layout_->addItem(new ElementItem(child->asWidget()), 0, 0);
}

void Border::remove(Element* child, bool destroy) {
    if (!takeChild(child)) return;
    // The layout has one item at most, so index 0 is this child's.
    delete layout_->takeAt(0);
    release(child, destroy);
}

void Border::setBorderBrush(Color color) {
    borderBrush_ = color;
    update();
}

void Border::setBorderThickness(Thickness thickness) {
    borderThickness_ = thickness;
    applyInset();
}

void Border::setCornerRadius(CornerRadius radius) {
    cornerRadius_ = radius;
    update();
}

void Border::setPadding(Thickness padding) {
    Panel::setPadding(padding);
    applyInset();
}

void Border::applyInset() {
    const Thickness& p = padding_;
    const Thickness& b = borderThickness_;
    // The child is kept clear of both outline and padding: a padding of 8 and an outline of 1 put
    // it 9 from the edge. Fractions are added before rounding, so both setters must come through
    // here.
    layout_->setContentsMargins(Thickness(p.left + b.left, p.top + b.top, p.right + b.right, p.bottom + b.bottom).rounded());
    update();
}

namespace {
QPainterPath roundedPath(const QRectF& r, const CornerRadius& c) {
    QPainterPath path;
    // No radius may exceed half the shorter side, or neighbouring arcs would overlap: in a 40 x 20
    // rectangle a radius of 15 becomes 10.
    const double maxR = std::min(r.width(), r.height()) / 2;
    const double tl = std::min(c.topLeft, maxR), tr = std::min(c.topRight, maxR);
    const double br = std::min(c.bottomRight, maxR), bl = std::min(c.bottomLeft, maxR);
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // The path runs clockwise. Qt counts arc angles counterclockwise from three o'clock, so this
    // arc starts at the top (90) and sweeps -90 to the right side. A radius of 0 skips the arc and
    // leaves a square corner.
    if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}
}  // namespace

void Border::paintEvent(QPaintEvent*) {
    const bool hasBorder = borderBrush_.a > 0 &&
                           (borderThickness_.left > 0 || borderThickness_.top > 0 || borderThickness_.right > 0 ||
                            borderThickness_.bottom > 0);
    if (background_.a == 0 && !hasBorder) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(rect());
    const QPainterPath outerPath = roundedPath(outer, cornerRadius_);
    if (!hasBorder) {
        painter.fillPath(outerPath, toQColor(background_));
        return;
    }
    // The outline lies inside the bounds; the background fills what it encloses.
    const Thickness& b = borderThickness_;
    const QRectF inner = outer.adjusted(b.left, b.top, -b.right, -b.bottom);
    // The thickest side reduces all four inner radii: a radius of 8 with sides of 1, 1, 1 and 3
    // gives inner corners of 5. A radius smaller than the inset becomes 0, a square corner.
    const double inset = std::max({b.left, b.top, b.right, b.bottom});
    const CornerRadius& c = cornerRadius_;
    const QPainterPath innerPath =
        roundedPath(inner, CornerRadius(std::max(0.0, c.topLeft - inset), std::max(0.0, c.topRight - inset),
                                        std::max(0.0, c.bottomRight - inset), std::max(0.0, c.bottomLeft - inset)));
    if (background_.a > 0) painter.fillPath(innerPath, toQColor(background_));
    // Subtracting the inner path leaves a ring, which allows a different thickness on each side.
    // The background was filled only inside it, so a translucent outline does not mix with the
    // background colour.
    painter.fillPath(outerPath.subtracted(innerPath), toQColor(borderBrush_));
}

// ---- Canvas ----

Canvas::Canvas() = default;

void Canvas::add(Element* child) {
    adopt(this, child);
    children_.push_back(child);
    placeChildren();
}

void Canvas::remove(Element* child, bool destroy) {
    // The other children have absolute positions, so nothing needs placing again.
    if (takeChild(child)) release(child, destroy);
}

bool Canvas::event(QEvent* event) {
    // There is no layout here, so Qt sends this event to the panel itself when a child's size hint
    // changes.
    if (event->type() == QEvent::LayoutRequest) placeChildren();
    return Panel::event(event);
}

void Canvas::placeChildren() {
    for (Element* child : children_) {
        QWidget* w = child->asWidget();
        // An invalid hint of -1 becomes 0, then the minimum applies and the maximum last, so the
        // maximum wins if they conflict. A hint of 50 with a minimum of 80 gives 80.
        QSize size = w->sizeHint().expandedTo(QSize(0, 0)).expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
        if (w->hasHeightForWidth()) size.setHeight(w->heightForWidth(size.width()));
        // The margin shifts the child: a left of 10 with a left margin of 4 puts it at 14.
        const QPoint at(int(std::lround(child->canvasLeft() + child->elementMargin().left)),
                        int(std::lround(child->canvasTop() + child->elementMargin().top)));
        w->setGeometry(QRect(at, size));
    }
}

// ---- WrapGrid ----

WrapGrid::WrapGrid(double itemWidth, double itemHeight)
    : itemWidth_(std::max(1, pixels(itemWidth))), itemHeight_(std::max(1, pixels(itemHeight))) {
    // Wrapping makes the height depend on the width, and the size policy tells the parent layout
    // so.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapGrid::add(Element* child) {
    adopt(this, child);
    children_.push_back(child);
    // The parent learns of the new size hint here, while the next call places the children at the
    // present width without waiting for it.
    updateGeometry();
    placeChildren();
}

void WrapGrid::remove(Element* child, bool destroy) {
    if (!takeChild(child)) return;
    release(child, destroy);
    updateGeometry();
    placeChildren();
}

int WrapGrid::columnsFor(int width) const {
    const int inner = width - padding_.rounded().left() - padding_.rounded().right();
    // With a width of 330, paddings of 10 and items of 100, 310 / 100 gives 3 columns. A width too
    // small for one item still gives 1, so callers can divide by the result; itemWidth_ is at
    // least 1 from the constructor.
    return std::max(1, inner / itemWidth_);
}

QSize WrapGrid::sizeHint() const {
    const QMargins p = padding_.rounded();
    const int count = int(children_.size());
    // The preferred width puts all children in one row. Given less, the panel wraps and
    // heightForWidth() supplies the height.
    return QSize(count * itemWidth_ + p.left() + p.right(), itemHeight_ + p.top() + p.bottom());
}

int WrapGrid::heightForWidth(int width) const {
    const int count = int(children_.size());
    const int columns = columnsFor(width);
    // Division rounded up: 7 children in 3 columns give 9 / 3 = 3 rows. No children give 0 rows,
    // leaving only the padding.
    const int rows = (count + columns - 1) / columns;
    const QMargins p = padding_.rounded();
    return rows * itemHeight_ + p.top() + p.bottom();
}

bool WrapGrid::event(QEvent* event) {
    // A resize can change the number of columns, so it places the children again too.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) placeChildren();
    return Panel::event(event);
}

void WrapGrid::placeChildren() {
    const int columns = columnsFor(width());
    const QMargins p = padding_.rounded();
    int i = 0;
    for (Element* child : children_) {
        // A child that is not shown takes no cell, as i does not advance, and the later ones close
        // up.
        if (!child->shown()) continue;
        // With 3 columns, i = 4 lands in column 1 of row 1, both counted from 0.
        const QRect cell(p.left() + (i % columns) * itemWidth_, p.top() + (i / columns) * itemHeight_, itemWidth_,
                         itemHeight_);
        // The item lives for this call only; it fits the widget into the cell with the same class
        // the layouts of the other panels use.
        ElementItem(child->asWidget()).setGeometry(cell);
        ++i;
    }
}

// ---- ScrollViewer ----

ScrollViewer::ScrollViewer() {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The callback is looked up at each change, so it may be set or replaced after construction. A
    // changeView() that moves both bars calls it twice.
    auto changed = [this] {
        if (onViewChanged) onViewChanged();
    };
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, changed);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, changed);
}

void ScrollViewer::setContent(Element* content) {
    if (content == content_) return;
    content_ = content;
    if (content) {
        setWidget(content->asWidget());  // deletes the previous content
        // The scroll area fills its content's background; the design's panels show through.
        content->asWidget()->setAutoFillBackground(false);
        // This comes after setWidget() so that the element's own shown state has the last word.
        content->asWidget()->setVisible(content->shown());
    } else {
        // takeWidget() hands the ownership back, so the old content must be deleted here.
        delete takeWidget();
    }
}

namespace {
Qt::ScrollBarPolicy policyOf(ScrollBarVisibility visibility) {
    switch (visibility) {
        case ScrollBarVisibility::visible: return Qt::ScrollBarAlwaysOn;
        case ScrollBarVisibility::automatic: return Qt::ScrollBarAsNeeded;
        case ScrollBarVisibility::hidden:
        case ScrollBarVisibility::disabled: return Qt::ScrollBarAlwaysOff;
    }
    return Qt::ScrollBarAsNeeded;
}
}  // namespace

void ScrollViewer::setHorizontalScrollBarVisibility(ScrollBarVisibility visibility) {
    horizontalDisabled_ = visibility == ScrollBarVisibility::disabled;
    setHorizontalScrollBarPolicy(policyOf(visibility));
}

void ScrollViewer::setVerticalScrollBarVisibility(ScrollBarVisibility visibility) {
    // While the floating bar is in use the area's own bar stays off, whatever is asked for, or two
    // bars would show and one would take width from the content.
    setVerticalScrollBarPolicy(floatingBar_ ? Qt::ScrollBarAlwaysOff : policyOf(visibility));
}

void ScrollViewer::setVerticalScrollBarOverContent(bool over) {
    // A repeated call changes nothing, so there is one floating bar at most.
    if (over == (floatingBar_ != nullptr)) return;
    if (!over) {
        delete floatingBar_;
        floatingBar_ = nullptr;
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return;
    }
    // The area's own bar keeps the range and the offset (wheel and keys still move it); the
    // floating one mirrors it both ways.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    floatingBar_ = new QScrollBar(Qt::Vertical, this);
    QScrollBar* own = verticalScrollBar();
    // The floating bar is an end or the context of each of these connections, so deleting it cuts
    // them all and the lambda cannot run without it.
    connect(own, &QScrollBar::rangeChanged, floatingBar_, [this](int minimum, int maximum) {
        floatingBar_->setRange(minimum, maximum);
        floatingBar_->setPageStep(verticalScrollBar()->pageStep());
        floatingBar_->setSingleStep(verticalScrollBar()->singleStep());
        placeFloatingBar();
    });
    connect(own, &QScrollBar::valueChanged, floatingBar_, &QScrollBar::setValue);
    // The two connections do not call each other endlessly, because setValue() signals only an
    // actual change.
    connect(floatingBar_, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
    // The connections report later changes only, so the present state is copied by hand. The range
    // must come before the value: a new bar ends at 99, and an offset of 300 would be cut to that.
    floatingBar_->setRange(own->minimum(), own->maximum());
    floatingBar_->setPageStep(own->pageStep());
    floatingBar_->setValue(own->value());
    placeFloatingBar();
}

void ScrollViewer::placeFloatingBar() {
    if (!floatingBar_) return;
    const int w = floatingBar_->sizeHint().width();
    // In a viewer 400 wide, a bar of 14 starts at x = 386 and runs the full height.
    floatingBar_->setGeometry(width() - w, 0, w, height());
    // With an empty range there is nothing to scroll, and the bar is hidden.
    floatingBar_->setVisible(floatingBar_->maximum() > floatingBar_->minimum());
    floatingBar_->raise();
}

void ScrollViewer::resizeEvent(QResizeEvent* event) {
    // The base class goes first, so that the viewport already has its new size when the callback
    // reads it.
    ElementOf<QScrollArea>::resizeEvent(event);
    placeFloatingBar();
    if (onViewChanged) onViewChanged();
}

double ScrollViewer::horizontalOffset() const { return horizontalScrollBar()->value(); }
double ScrollViewer::verticalOffset() const { return verticalScrollBar()->value(); }
double ScrollViewer::viewportWidth() const { return viewport()->width(); }
double ScrollViewer::viewportHeight() const { return viewport()->height(); }
double ScrollViewer::extentHeight() const { return content_ ? content_->asWidget()->height() : 0; }

void ScrollViewer::changeView(double horizontal, double vertical) {
    // NaN is tested before rounding, since lround() has no defined result for it. Offsets out of
    // range are limited by the bar: 900 with a maximum of 500 scrolls to 500.
    if (!std::isnan(horizontal)) horizontalScrollBar()->setValue(pixels(horizontal));
    if (!std::isnan(vertical)) verticalScrollBar()->setValue(pixels(vertical));
}

}  // namespace UI
