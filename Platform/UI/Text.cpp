/*
 * Builds the text widgets on Qt's label, line edit and plain text edit, converting between
 * std::string and QString at the edges. The label types keep their font settings as fields and
 * rebuild the whole font through fontOf whenever one changes, so their setters work in any order.
 * A label paints itself only when it trims, and an icon always paints its own glyph. The edit
 * fields leave text and input to Qt and add colours, a border and a change callback.
 */
#include "Platform/UI/Text.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "Platform/UI/IconFont.h"

namespace UI {

// Pixels become points through the screen's vertical DPI: at 96 dpi, size 14 gives 14 * 72 / 96 =
// 10.5 points. Sizes below 1 count as 1, since Qt rejects point sizes of zero or less. An empty
// family keeps the application's font.
QFont fontOf(double size, int weight, const QString& family) {
    QFont font = family.isEmpty() ? QGuiApplication::font() : QFont(family);
    if (!family.isEmpty()) font.setFamilies({family});
    // Point sizes keep fractions of a pixel, which pixel sizes would round away.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(std::max(1.0, size) * 72.0 / dpi);
    font.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    return font;
}

// ---- TextBlock ----

TextBlock::TextBlock(const std::string& text) {
    setTextFormat(Qt::PlainText);  // outside text never becomes markup
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setText(text);
    applyFont();
    // Pushes the field's default colour into the palette, so that both agree before a caller sets
    // one.
    setForeground(foreground_);
}

void TextBlock::setText(const std::string& text) {
    QLabel::setText(QString::fromStdString(text));
    update();
}

std::string TextBlock::text() const { return QLabel::text().toStdString(); }

void TextBlock::applyFont() {
    QFont font = fontOf(size_, weight_, family_);
    // The spacing scales with the font size: 100 thousandths at size 14 add 1.4 pixels per
    // character. A size change must therefore come through here too.
    if (spacing_ != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, size_ * spacing_ / 1000.0);
    setFont(font);
    updateGeometry();
}

void TextBlock::setFontSize(double size) {
    size_ = size;
    applyFont();
}

void TextBlock::setFontWeight(int weight) {
    weight_ = weight;
    applyFont();
}

void TextBlock::setFontFamily(const std::string& family) {
    family_ = QString::fromStdString(family);
    applyFont();
}

void TextBlock::setCharacterSpacing(int thousandths) {
    spacing_ = thousandths;
    applyFont();
}

// The colour is kept twice because two painters use it: QLabel reads the palette, while the
// trimming and icon painting read foreground_.
void TextBlock::setForeground(Color color) {
    foreground_ = color;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, toQColor(color));
    p.setColor(QPalette::Text, toQColor(color));
    setPalette(p);
    update();
}

void TextBlock::setTextWrapping(TextWrapping wrapping) {
    setWordWrap(wrapping == TextWrapping::wrap);
    updateGeometry();
}

void TextBlock::setTextTrimming(TextTrimming trimming) {
    trimming_ = trimming;
    updateGeometry();
    update();
}

void TextBlock::setTextAlignment(TextAlignment alignment) {
    const Qt::Alignment horizontal = alignment == TextAlignment::center  ? Qt::AlignHCenter
                                     : alignment == TextAlignment::right ? Qt::AlignRight
                                                                         : Qt::AlignLeft;
    setAlignment(horizontal | Qt::AlignTop);
}

// With a limit of 200, a text 120 wide on one line gets 120, and one 300 wide gets 200 plus the
// height its wrapped lines need. A maximum of QWIDGETSIZE_MAX means that no limit was set. The
// extra 1 leaves a pixel of slack over the measured width.
QSize TextBlock::sizeHint() const {
    // A wrapping text with a width limit takes its one-line width up to the limit, and wraps
    // only past it (Qt's own guess wraps much earlier).
    if (!wordWrap() || maximumWidth() >= QWIDGETSIZE_MAX) return QLabel::sizeHint();
    const QMargins m = contentsMargins();
    const int natural = fontMetrics().horizontalAdvance(QLabel::text()) + m.left() + m.right() + 2 * margin() + 1;
    const int w = std::min(natural, maximumWidth());
    return QSize(w, heightForWidth(w));
}

QSize TextBlock::minimumSizeHint() const {
    // A trimmed text may be squeezed to nothing; it shows an ellipsis instead.
    if (trimming_ == TextTrimming::characterEllipsis && !wordWrap()) {
        // Only the width may shrink to nothing; the height stays, so the line isn't cut off
        // vertically.
        return QSize(0, QLabel::minimumSizeHint().height());
    }
    return QLabel::minimumSizeHint();
}

// Wrapping wins over trimming, here as in minimumSizeHint. The shortened string is worked out at
// each paint from the current width and never stored, so text() still returns the full text and a
// wider label shows more of it.
void TextBlock::paintEvent(QPaintEvent* event) {
    if (trimming_ != TextTrimming::characterEllipsis || wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(toQColor(foreground_));
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(QLabel::text(), Qt::ElideRight, area.width());
    painter.drawText(area, int(alignment()), shown);
}

// ---- FontIcon ----

FontIcon::FontIcon(const std::string& glyph, double size, Color color, const std::string& family) {
    // The base constructor has already run with its own defaults. Family and size are set
    // directly, so that one applyFont covers both.
    setAlignment(Qt::AlignCenter);
    family_ = family.empty() ? IconFont::materialFamily() : QString::fromStdString(family);
    size_ = size;
    applyFont();
    setForeground(color);
    setGlyph(glyph);
}

void FontIcon::setGlyph(const std::string& glyph) {
    glyph_ = glyph;
    // The label holds the translated text and glyph_ the code point that was passed in, so text()
    // and glyph() can differ.
    QLabel::setText(IconFont::glyphText(glyph));
    update();
}

void FontIcon::setMirrored(bool mirrored) {
    mirrored_ = mirrored;
    update();
}

QSize FontIcon::sizeHint() const {
    const int side = int(std::ceil(size_));
    return QSize(side, side);
}

void FontIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(toQColor(foreground_));
    if (mirrored_) {
        // The scale acts on coordinates first and the shift second, so x ends up at width - x: in
        // a 20 pixel wide icon, 5 goes to 15. Without the shift the glyph would land left of the
        // widget.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawText(rect(), Qt::AlignCenter, QLabel::text());
}

// ---- TextBox ----

TextBox::TextBox() {
    setFrame(false);
    QPalette p = palette();
    // A transparent base lets the background drawn in paintEvent show through the line edit.
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    // The signal also fires when setText changes the text, so a handler must expect calls caused
    // by the program as well as by typing. The callback is looked up at each signal and may be set
    // or replaced at any time.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (onTextChanged) onTextChanged();
    });
}

void TextBox::setText(const std::string& text) { QLineEdit::setText(QString::fromStdString(text)); }
std::string TextBox::text() const { return QLineEdit::text().toStdString(); }
void TextBox::setPlaceholderText(const std::string& text) { QLineEdit::setPlaceholderText(QString::fromStdString(text)); }
void TextBox::setFontSize(double size) { setFont(fontOf(size)); }
void TextBox::setPadding(Thickness padding) { setTextMargins(padding.rounded()); }

void TextBox::setForeground(Color color) {
    QPalette p = palette();
    p.setColor(QPalette::Text, toQColor(color));
    setPalette(p);
}

void TextBox::setBackground(Color color) {
    background_ = color;
    update();
}

void TextBox::setBorderBrush(Color color) {
    border_ = color;
    update();
}

// The box is drawn first, so that Qt's text and caret land on top. The inner block ends this
// painter before QLineEdit opens its own on the same widget.
void TextBox::paintEvent(QPaintEvent* event) {
    if (background_.a > 0 || border_.a > 0) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(border_.a > 0 ? QPen(toQColor(border_), 1) : Qt::NoPen);
        painter.setBrush(toQColor(background_));
        // The half-pixel inset centres the 1 pixel pen on the outermost pixels: at width 100 the
        // side lines run at 0.5 and 99.5, so they stay sharp and inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    QLineEdit::paintEvent(event);
}

TextArea::TextArea() {
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next widget instead of inserting a tab character.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (onTextChanged) onTextChanged();
    });
    restyle();
}

void TextArea::setText(const std::string& text) { setPlainText(QString::fromStdString(text)); }
std::string TextArea::text() const { return toPlainText().toStdString(); }
void TextArea::setPlaceholderText(const std::string& text) { QPlainTextEdit::setPlaceholderText(QString::fromStdString(text)); }
void TextArea::setFontSize(double size) { setFont(fontOf(size)); }

void TextArea::setForeground(Color color) {
    foreground_ = color;
    restyle();
}
void TextArea::setBackground(Color color) {
    background_ = color;
    restyle();
}
void TextArea::setBorderBrush(Color color) {
    border_ = color;
    restyle();
}

// Setting a style sheet replaces the previous one, so all three colours are written each time.
// HexArgb puts alpha first, as Qt style sheets expect (#ff000000 is opaque black). A transparent
// border still takes its 1 pixel, so changing its colour doesn't move the text.
void TextArea::restyle() {
    const auto css = [](Color c) { return toQColor(c).name(QColor::HexArgb); };
    setStyleSheet(QString("QPlainTextEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 3px; padding: 2px 4px; }")
                      .arg(css(foreground_), css(background_), css(border_)));
}

}  // namespace UI
