/*
 * Turns an XML update feed into a list of items and picks the newest one meant for Linux. items()
 * walks the feed once as a stream, filling one open item at a time from its child elements and
 * enclosure attributes and storing it at the closing tag. newestForThisSystem() then works on that
 * list alone.
 */
#include "App/Updater/Appcast.h"

#include <QString>
#include <QXmlStreamReader>

#include "Platform/Base/Versions.h"

namespace Appcast {

namespace {

const QString updateNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

// A missing attribute comes back as an empty string, the same as a blank one, so callers test only
// for empty.
std::string attribute(const QXmlStreamAttributes& attributes, const char* name) {
    return attributes.value(updateNamespace, QString::fromLatin1(name)).toString().trimmed().toStdString();
}

}  // namespace

std::optional<std::vector<Item>> items(std::string_view xml) {
    QXmlStreamReader reader(QByteArray(xml.data(), qsizetype(xml.size())));
    std::vector<Item> found;
    bool channel = false;
    std::optional<Item> item;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const bool ours = reader.namespaceUri() == updateNamespace;
            if (reader.namespaceUri().isEmpty() && name == QLatin1String("channel")) channel = true;
            else if (channel && reader.namespaceUri().isEmpty() && name == QLatin1String("item")) item.emplace();
            else if (item && reader.namespaceUri().isEmpty() && name == QLatin1String("enclosure")) {
                const auto attributes = reader.attributes();
                // Enclosure attributes only fill gaps here, while the elements below assign
                // outright, so a non-empty version element wins whichever comes first.
                if (auto v = attribute(attributes, "version"); !v.empty() && item->version.empty()) item->version = v;
                if (auto v = attribute(attributes, "shortVersionString"); !v.empty() && item->shortVersion.empty())
                    item->shortVersion = v;
                if (auto v = attribute(attributes, "os"); !v.empty()) item->os = QString::fromStdString(v).toLower().toStdString();
            } else if (item && ours && name == QLatin1String("version")) {
                item->version = reader.readElementText().trimmed().toStdString();
            } else if (item && ours && name == QLatin1String("shortVersionString")) {
                item->shortVersion = reader.readElementText().trimmed().toStdString();
            } else if (item && reader.namespaceUri().isEmpty() && name == QLatin1String("title")) {
                item->title = reader.readElementText().trimmed().toStdString();
            }
        } else if (reader.isEndElement() && item && reader.name() == QLatin1String("item") &&
                   reader.namespaceUri().isEmpty()) {
            // Without a version there is nothing to compare, so the item is dropped.
            if (!item->version.empty()) found.push_back(std::move(*item));
            item.reset();
        }
    }
    // A feed that breaks off halfway gives nullopt even when complete items were found before; a
    // well-formed channel without items gives an empty list.
    if (reader.hasError() || !channel) return std::nullopt;
    return found;
}

std::optional<Item> newestForThisSystem(const std::vector<Item>& items) {
    std::optional<Item> newest;
    for (const auto& item : items) {
        // An item that names no system is accepted; otherwise the prefix decides, so "linux-x64"
        // passes and "windows" is skipped.
        if (!item.os.empty() && item.os.rfind("linux", 0) != 0) continue;
        if (!newest || Versions::older(newest->version, item.version)) newest = item;
    }
    return newest;
}

}  // namespace Appcast
