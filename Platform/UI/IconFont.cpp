/*
 * Translates the program's icon code points into those of the Material Icons font and finds the
 * family name to draw them with. The table is parsed on the first call to entries(); material()
 * turns it into a lookup map, and glyphText() sends one-character strings through that map. Table,
 * map and family name are function-local statics, built once on first use, so a failed load is not
 * tried again.
 */
#include "Platform/UI/IconFont.h"

#include <map>
#include <mutex>
#include <set>

#include <QFile>
#include <QFontDatabase>
#include <QStringList>
#include <QTextStream>

#include "Platform/Log/DebugLog.h"

namespace IconFont {

namespace {

const char* const kFontFile = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

std::vector<Entry> load() {
    std::vector<Entry> table;
    QFile file(":/Glyphs/icon-glyphs.txt");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        dlog("glyph: the icon table is missing from the program");
        return table;
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        const QStringList fields = line.split('\t');
        bool okCode = false, okMaterial = false;
        if (fields.size() < 3) continue;
        // The code fields are hexadecimal without a U+ prefix: E10F parses to 0xE10F, while U+E10F
        // fails and drops the whole line.
        const uint code = fields[0].toUInt(&okCode, 16);
        const uint materialCode = fields[2].toUInt(&okMaterial, 16);
        if (!okCode || !okMaterial) continue;
        table.push_back({char32_t(code), fields[1].toStdString(), char32_t(materialCode),
                         fields.size() > 3 ? fields[3].toStdString() : std::string()});
    }
    return table;
}

}  // namespace

const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = load();
    return table;
}

const QString& materialFamily() {
    static const QString family = [] {
        const QString name = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(name)) return name;
        // QFontDatabase needs a running QGuiApplication, so the first call must come after that is
        // created.
        const int id = QFontDatabase::addApplicationFont(kFontFile);
        const QStringList loaded = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (loaded.isEmpty()) {
            dlog("glyph: the Material Icons font is not installed (fonts-material-design-icons-iconfont)");
            return name;
        }
        return loaded.front();
    }();
    return family;
}

char32_t material(char32_t codePoint) {
    static const std::map<char32_t, char32_t> byCode = [] {
        std::map<char32_t, char32_t> map;
        // When a code point occurs twice, the later line wins here, though entries() still lists
        // both.
        for (const Entry& entry : entries()) map[entry.codePoint] = entry.materialCodePoint;
        return map;
    }();
    auto it = byCode.find(codePoint);
    if (it != byCode.end()) return it->second;
    static std::mutex mutex;
    static std::set<char32_t> logged;
    // The lock guards only the set of logged code points; the map does not change once built.
    std::lock_guard lock(mutex);
    if (logged.insert(codePoint).second) {
        dlog("glyph: U+" + QString::number(uint(codePoint), 16).toUpper().rightJustified(4, '0').toStdString() +
             " is not in the icon table");
    }
    return codePoint;
}

QString glyphText(std::string_view glyph) {
    const QString text = QString::fromUtf8(glyph.data(), qsizetype(glyph.size()));
    // Counting code points rather than UTF-16 units lets a surrogate pair pass as one character.
    // Empty and longer strings are returned unmapped.
    const QList<uint> scalars = text.toUcs4();
    if (scalars.size() != 1) return text;
    const char32_t mapped = material(char32_t(scalars.front()));
    return QString::fromUcs4(&mapped, 1);
}

}  // namespace IconFont
