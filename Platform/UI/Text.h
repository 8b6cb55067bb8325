#pragma once

// Text elements.
//   TextBlock  plain text (never rich text) in one font, colour and size; wraps or trims with an
//              ellipsis at the end when asked
//   FontIcon   one glyph of an icon font, given by the program's icon code point, which the
//              icon table (IconFont.h) turns into the glyph of the font actually used
//   TextBox    one line of editable text
//   TextArea   several lines of editable text, wrapped; Return starts a new line
// Font sizes are in pixels, as in the design; fractions are kept.

#include <functional>
#include <string>
#include <string_view>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "Platform/UI/Element.h"

namespace UI {

// A font of `size` pixels and `weight` (100..900; 400 regular, 600 semibold, 700 bold).
QFont fontOf(double size, int weight = 400, const QString& family = {});

enum class TextWrapping { noWrap, wrap };
enum class TextTrimming { none, characterEllipsis };
enum class TextAlignment { left, center, right };

class TextBlock : public ElementOf<QLabel> {
public:
    explicit TextBlock(const std::string& text = {});
    void setText(const std::string& text);
    std::string text() const;
    void setFontSize(double size);
    void setFontWeight(int weight);
    void setFontFamily(const std::string& family);
    // Extra room between characters in thousandths of the font size, as in the design.
    void setCharacterSpacing(int thousandths);
    void setForeground(Color color);
    Color foreground() const { return foreground_; }
    void setTextWrapping(TextWrapping wrapping);
    void setTextTrimming(TextTrimming trimming);
    void setTextAlignment(TextAlignment alignment);
    double fontSize() const { return size_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void applyFont();

    double size_ = 14;
    int weight_ = 400;
    QString family_;
    int spacing_ = 0;
    Color foreground_ = white;
    TextTrimming trimming_ = TextTrimming::none;
};

class FontIcon : public TextBlock {
public:
    // `glyph` is one character (UTF-8) of the program's icon vocabulary.
    FontIcon(const std::string& glyph, double size, Color color, const std::string& family);
    void setGlyph(const std::string& glyph);
    const std::string& glyph() const { return glyph_; }
    // Drawn mirrored left to right about its centre.
    void setMirrored(bool mirrored);
    // A glyph takes a square of its font size.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string glyph_;
    bool mirrored_ = false;
};

class TextBox : public ElementOf<QLineEdit> {
public:
    TextBox();
    void setText(const std::string& text);
    std::string text() const;
    void setPlaceholderText(const std::string& text);
    void setFontSize(double size);
    void setPadding(Thickness padding);
    void setForeground(Color color);
    void setBackground(Color color);
    void setBorderBrush(Color color);
    std::function<void()> onTextChanged;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Color background_ = transparent, border_ = transparent;
};

class TextArea : public ElementOf<QPlainTextEdit> {
public:
    TextArea();
    void setText(const std::string& text);
    std::string text() const;
    void setPlaceholderText(const std::string& text);
    void setFontSize(double size);
    void setForeground(Color color);
    void setBackground(Color color);
    void setBorderBrush(Color color);
    std::function<void()> onTextChanged;

private:
    void restyle();
    Color foreground_ = black, background_ = transparent, border_ = transparent;
};

}  // namespace UI
