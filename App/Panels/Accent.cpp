/*
 * Writes the palette's accent colours into the widget's own Qt palette, which its child widgets
 * inherit; the colours are copied, so a changed accent needs another call.
 */
#include "App/Panels/Accent.h"

#include <QPalette>
#include <QWidget>

#include "App/Controls/Pal.h"

void applyAccent(UI::Element* root) {
    if (!root) return;
    QWidget* w = root->asWidget();
    QPalette p = w->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Highlight, UI::toQColor(Pal::accent));
        p.setColor(group, QPalette::HighlightedText, UI::toQColor(Pal::onAccent));
        p.setColor(group, QPalette::Link, UI::toQColor(Pal::accent));
    }
    // Disabled controls keep the accent too, at alpha 230 of 255, about 90 %.
    p.setColor(QPalette::Disabled, QPalette::Highlight, UI::toQColor(Pal::accent.withAlpha(230)));
    w->setPalette(p);
}
