/*
 * Pins down how an English text becomes Spanish: by an exact key first, then by a template whose
 * captured values go into the translated format, and otherwise it comes back unchanged.
 * L10nTables::parse turns text into a table, and a Translator built over that table answers
 * through tr(). Small tables written here show the rules one by one, while the built-in "es" table
 * is tried with whole messages and with errors caught from the picture reader. Plurals, format
 * splitting and the logging of misses are also tested apart, so a failure there points at the step
 * rather than at a message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "App/HotFolder/HotWindowModel.h"
#include "App/L10n/L10n.h"
#include "App/PictureModel/PortableImage.h"
#include "support/TestSupport.h"
#include "support/LogCapture.h"

using L10n::Translator;

namespace {

// The rows that show how a table works, apart from the program's own texts.
const Translator& spanish() {
    // In this text \x1f parts a key from its translation and \x1e parts one entry from the next;
    // the last entry has no \x1e. Many literals are closed after \x1f and opened again because a
    // hex escape takes in all hex digits that follow it: in one piece, \x1f before "Autogirar"
    // would swallow the "A". A new row whose text starts with 0-9, a-f or A-F needs the same
    // split. The translator is static, so the table is parsed on the first call and shared
    // afterwards.
    static const Translator translator(L10nTables::parse(
        "OK\x1fOK\x1e"
        "Auto-Rotate\x1f" "Autogirar\x1e"
        "Auto-Rotate %lld\x1f" "Autogirar %lld\x1e"
        "Auto-Rotate %lld Selected\x1f" "Autogirar %lld seleccionadas\x1e"
        "Relocated 1 image\x1f" "1 imagen localizada de nuevo\x1e"
        "Relocated %lld images\x1f%lld imágenes localizadas de nuevo\x1e"
        "Auto-Rotate: reading faces in %@ image%@\x1f" "Autogirar: leyendo caras en %@ imagen%@\x1e"
        "Not saved for training: %.0f%% of %@ was brushed, too much to be dust.\x1f"
        "No se guardó para el entrenamiento: se pintó el %.0f%% de %@, demasiado para ser polvo.\x1e"
        "Sensitivity %.0f%%: %d px marked. Repair heals them.\x1fSensibilidad %.0f%%: %d px marcados. Reparar los corrige.\x1e"
        "Turned %lld image%@ %@.\x1fGiro de %lld imagen%@ %@.\x1e"
        "left\x1f" "a la izquierda\x1e"
        "right\x1f" "a la derecha\x1e"
        "Neutral: warmth %.0f, tint %.0f (cast %.1f -> %.1f levels)%@\x1f"
        "Neutro: calidez %.0f, matiz %.0f (dominante %.1f -> %.1f niveles)%@\x1e"
        "\xe2\x80\xa6" "and %lld more\x1f\xe2\x80\xa6y %lld más\x1e"
        "Straighten %+.1f°.\x1f" "Enderezar %+.1f°.\x1e"
        "%lld × %lld\x1f%lld × %lld"));
    return translator;
}

}  // namespace

// "Turned 3 images right." fits "Turned %lld image%@ %@." with the values "3", "s" and "right".
// The "s" stands where an English plural ends, so it turns "imagen" into "imágenes" instead of
// being copied, and "right" is found as a key and becomes "a la derecha". With "1 image left" the
// second value is empty and "imagen" stays singular. "Auto-Rotate 5 Selected" also fits
// "Auto-Rotate %lld Selected", whose longer fixed text makes it the match.
TEST(Translation, ExactAndTemplateLookups) {
    struct Case {
        const char* english;
        const char* spanish;
    } cases[] = {
        {"OK", "OK"},
        {"Auto-Rotate", "Autogirar"},
        {"Relocated 1 image", "1 imagen localizada de nuevo"},  // its own key, before any template
        {"Relocated 12 images", "12 imágenes localizadas de nuevo"},
        {"Auto-Rotate: reading faces in 3 images", "Autogirar: leyendo caras en 3 imágenes"},
        {"Auto-Rotate: reading faces in 1 image", "Autogirar: leyendo caras en 1 imagen"},
        {"Not saved for training: 37% of scan.tif was brushed, too much to be dust.",
         "No se guardó para el entrenamiento: se pintó el 37% de scan.tif, demasiado para ser polvo."},
        {"Sensitivity 45%: 1200 px marked. Repair heals them.", "Sensibilidad 45%: 1200 px marcados. Reparar los corrige."},
        // The template with the most literal text wins.
        {"Auto-Rotate 5 Selected", "Autogirar 5 seleccionadas"},
        {"Auto-Rotate 5", "Autogirar 5"},
        // A captured fixed text is translated inside the message.
        {"Turned 3 images right.", "Giro de 3 imágenes a la derecha."},
        {"Turned 1 image left.", "Giro de 1 imagen a la izquierda."},
        // After a closing parenthesis "s" and nothing are values, never plurals.
        {"Neutral: warmth 5, tint -2 (cast 3.1 -> 0.4 levels)", "Neutro: calidez 5, matiz -2 (dominante 3.1 -> 0.4 niveles)"},
        {"Neutral: warmth 5, tint -2 (cast 3.1 -> 0.4 levels)s", "Neutro: calidez 5, matiz -2 (dominante 3.1 -> 0.4 niveles)s"},
        {"…and 4 more", "…y 4 más"},
        // "%+.1f" is no placeholder: that key translates only itself.
        {"Straighten %+.1f°.", "Enderezar %+.1f°."},
        {"Straighten +2.5°.", "Straighten +2.5°."},
        {"3 × 4", "3 × 4"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(spanish().tr(c.english), c.spanish) << c.english;
}

// Fails when a wording in the program and its key in the shipped table drift apart, because tr()
// then returns the English text. A change to one of these messages therefore needs the table and
// the row here changed with it.
TEST(Translation, TheProgramsOwnTextsInTheBuiltInTable) {
    // Texts as the program builds them, through the exact keys and templates of the shipped table.
    static const Translator builtIn(L10nTables::tables().at("es"));
    // Some inputs are partly Spanish already, such as "Luz, Curvas and Niveles are hidden": the
    // names were put in before the sentence is looked up, and they must pass through untouched. A
    // value without a translation is also kept, as the last row shows with "the file is not
    // there".
    struct Case {
        const char* english;
        const char* spanish;
    } cases[] = {
        {"Open Scans", "Abrir escaneos"},
        {"Relocated 1 image.", "1 imagen localizada de nuevo."},
        {"Relocated 12 images.", "12 imágenes localizadas de nuevo."},
        {"Turned 3 images right.", "Giro de 3 imágenes a la derecha."},
        {"Straighten +2.5\u00b0.", "Enderezar +2.5\u00b0."},
        {"Brush (B): paint over dust to heal it. Size 12 px.", "Pincel (B): pinte sobre el polvo para corregirlo. Tamaño 12 px."},
        {"Not saved for training: 8% of roll12-04.tif was brushed, too much to be dust.",
         "No se guardó para el entrenamiento: se pintó el 8% de roll12-04.tif, demasiado para ser polvo."},
        {"Rotate 3 Selected Left", "Girar 3 seleccionadas a la izquierda"},
        {"Remember 5 past sessions", "Recordar 5 sesiones"},
        // A count of images and a file name each take their own whole text.
        {"Saved 3 images\u2014kept open.", "Guardadas 3 imágenes. Siguen abiertas."},
        {"Saved f1.tif\u2014kept open.", "Guardado: f1.tif. Sigue abierto."},
        {"Saved 2 images\u2014still open: a.tif, b.tif, c.tif and 4 more. Save & Return each, or use Auto-clean.",
         "Guardadas 2 imágenes. Siguen abiertas: a.tif, b.tif, c.tif y 4 más. Use Guardar y volver con cada una, o la "
         "Limpieza automática."},
        {"Returned 4 images to Lightroom. Your session is back.", "4 imágenes han vuelto a Lightroom. Su sesión ha vuelto."},
        {"Luz, Curvas and Niveles are hidden but still applied.",
         "Las secciones Luz, Curvas y Niveles están ocultas, pero siguen aplicándose."},
        {"adjusted \u00b7 luz, curvas", "ajustado \u00b7 luz, curvas"},
        {"Detect on the graphics card", "Detectar en la tarjeta gráfica"},
        {"Reparar on the processor (este libonnxruntime.so.1 no incluye DirectML: Specified provider is not supported.)",
         "Reparar en el procesador (este libonnxruntime.so.1 no incluye DirectML: Specified provider is not supported.)"},
        {"(no DirectML in this libonnxruntime.so.1: Specified provider is not supported.)",
         "(este libonnxruntime.so.1 no incluye DirectML: Specified provider is not supported.)"},
        {"3 marks", "3 marcas"},
        {"2 tiny", "2 diminutas"},
        // A failed image's reason: the file's name kept, the system's reason translated too.
        {"rota.tif: file could not be opened: No such file or directory",
         "rota.tif: no se ha podido abrir el archivo: no existe el archivo o la carpeta"},
        {"rota.tif: picture too large (90000x400)", "rota.tif: imagen demasiado grande (90000x400)"},
        {"TIFF write failed: No space left on device", "No se ha podido escribir el TIFF: no queda espacio en el dispositivo"},
        // Detect All's summary, each of its four forms whole.
        {"Detect All: 12 of 12 detected in 8 s.", "Detectar todas: 12 de 12 detectadas en 8 s."},
        {"Detect All: 2 of 5 detected in 9 s. Stopped.", "Detectar todas: 2 de 5 detectadas en 9 s. Detenido."},
        {"Detect All: 4 of 5 detected in 9 s, failed: a.tif.", "Detectar todas: 4 de 5 detectadas en 9 s, con error: a.tif."},
        // Files taken out of the filmstrip, and a hot-folder frame failed by the models.
        {"Couldn't open 3 files, so they were taken out of the filmstrip: a.tif, b.png, c.tif.",
         "No se pudieron abrir 3 archivos, así que se quitaron de la tira: a.tif, b.png, c.tif."},
        {"The detection models did not load: DustDetector.onnx: the file is not there",
         "Los modelos de detección no se cargaron: DustDetector.onnx: the file is not there"},
    };
    for (const auto& c : cases) EXPECT_EQ(builtIn.tr(c.english), c.spanish) << c.english;
}

// Takes the messages from real exceptions instead of writing them out, so a reworded error in the
// reader shows up here as an untranslated reason.
TEST(Translation, ReasonsAFileFailsWithAreInTheBuiltInTable) {
    // Real failures of the reader, as the hot folder lists them: each reads in Spanish.
    static const Translator builtIn(L10nTables::tables().at("es"));
    TestSupport::TempDir dir;
    // Each of these streams is a temporary that closes at the end of its statement, so the
    // contents are on disk before anything is loaded.
    std::ofstream(dir / "notes.tif") << "not a picture at all";
    std::ofstream(dir / "empty.png");
    std::ofstream(dir / "cut.png", std::ios::binary) << "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    std::ofstream(dir / "cut.jpg", std::ios::binary) << "\xff\xd8\xff\xe0\0\x10JFIF";
    std::ofstream(dir / "cut.tif", std::ios::binary) << "II*\0\x08\0\0\0";
    // A folder with a picture's name exists but cannot be read as a file, which is another way to
    // fail than "missing.tif".
    std::filesystem::create_directories(dir / "folder.tif");
    for (const char* name : {"missing.tif", "notes.tif", "empty.png", "cut.png", "cut.jpg", "cut.tif", "folder.tif"}) {
        std::string reason;
        try {
            // Loading is expected to throw for all seven names. If one loads after all, reason
            // stays empty and the assertion below stops the test with that name.
            PortableImage::load((dir / name).string(), true);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        ASSERT_FALSE(reason.empty()) << name;
        const std::string shown = builtIn.tr(reason);
        // A text that misses comes back unchanged, so being different from the reason is the proof
        // that a translation was found.
        EXPECT_NE(shown, reason) << reason;
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // file's name must still come first, unaltered.
        EXPECT_EQ(shown.rfind(name, 0), 0u) << "the file's name leads: " << shown;
    }
    // Every listed reason is a key with its own translation.
    for (const std::string& reason : HotWindow::failureReasons())
        EXPECT_NE(L10nTables::lookup(builtIn.table(), reason), nullptr) << reason;
}

// Covers what happens when the translated format and the captured values do not line up. "Swap a
// and b" gives the values "a" and "b", and "%2$@ y %1$@" picks them by number, so the result is "b
// y a". "Found 2 files" gives "2" and "s": the first %@ uses up the "s" and makes "archivo"
// plural, and the second has no value left, so "encontrado" stays as it is. "Brush" inside a
// message is translated through its own key.
TEST(Translation, FillingATranslatedFormat) {
    Translator translator(L10nTables::parse(
        "Swap %@ and %@\x1f%2$@ y %1$@\x1e"
        "Only %@ here\x1fSolo %@ aquí %@ %3$@\x1e"
        "Rate %.0f%% now\x1fTasa %.0f%% ahora 100%\x1e"
        "Level %d set\x1fNivel %d %q %5\x1e"
        "Move %@ to %lld\x1fMover %@ a %lld\x1e"
        "Auto-Rotate %lld\x1f" "Autogirar %lld\x1e"
        "Auto-Rotate 5\x1f" "Cinco\x1e"
        "Found %lld file%@\x1f" "%lld archivo%@ encontrado%@\x1e"
        "Brush\x1fPincel"));
    struct Case {
        const char* english;
        const char* translated;
    } cases[] = {
        {"Swap a and b", "b y a"},
        {"Only x here", "Solo x aquí  "},  // placeholders beyond the values give nothing
        {"Rate 40% now", "Tasa 40% ahora 100%"},
        {"Level 3 set", "Nivel 3 %q %5"},  // unreadable placeholders are copied
        {"Move Brush to 2", "Mover Pincel a 2"},
        {"Auto-Rotate 5", "Cinco"},  // an exact key wins over a template
        {"Auto-Rotate 6", "Autogirar 6"},
        {"Found 2 files", "2 archivos encontrado"},  // the suffix is consumed once, in order
        {"Found 1 file", "1 archivo encontrado"},
    };
    for (const auto& c : cases) EXPECT_EQ(translator.tr(c.english), c.translated) << c.english;
}

// Only the last word changes, which is why "la imagen" becomes "la imágenes" with its article
// untouched. The accent follows the stress: "canción" loses it in "canciones", while "imagen"
// gains one in "imágenes". The form with a separate combining accent must give the same result as
// the composed letter. "RESUMEN" shows that capitals beyond the first letter are not kept. Where
// no word is left to change, "es" is simply appended.
TEST(Translation, SpanishPlurals) {
    struct Case {
        const char* singular;
        const char* plural;
    } cases[] = {
        {"imagen", "imágenes"},  {"Imagen", "Imágenes"},     {"la imagen", "la imágenes"},
        {"día", "días"},         {"canción", "canciones"},   {"cancio\xcc\x81n", "canciones"},
        {"luz", "luces"},        {"papel", "papeles"},       {"rubí", "rubíes"},
        {"café", "cafés"},       {"3 ", "3 es"},             {"", "es"},
        {"RESUMEN", "Resúmenes"}, {"Volumen", "Volúmenes"},   {"tabú", "tabúes"},
    };
    for (const auto& c : cases) EXPECT_EQ(L10n::pluralizeLastWord(c.singular), c.plural) << c.singular;
}

// The pieces are the fixed texts around the placeholders, so there is one more piece than there
// are placeholders, and some may be empty. "%.2f%% of %lu" has two placeholders and gives "", "%
// of " and "", with "%%" already turned into a plain "%". A percent sign that starts no known
// placeholder stays in the fixed text and splits nothing.
TEST(Translation, SplittingFormats) {
    using Pieces = std::vector<std::string>;
    struct Case {
        const char* format;
        Pieces pieces;
    } cases[] = {
        {"", {""}},
        {"%@", {"", ""}},
        {"a%%b", {"a%b"}},
        {"50%", {"50%"}},
        {"%+.1f", {"%+.1f"}},
        {"100% sure %d", {"100% sure ", ""}},
        {"%1$@ then %2$@", {"", " then ", ""}},
        {"%.2f%% of %lu", {"", "% of ", ""}},
        {"%X and %lld", {"%X and ", ""}},
        {"%l", {"%l"}},
        {"%\xcc\x81" "d", {"%\xcc\x81" "d"}},  // "%" with a combining mark is another character
    };
    for (const auto& c : cases) EXPECT_EQ(L10n::splitTemplate(c.format), c.pieces) << c.format;
}

// Six calls leave two lines: the repeated text is logged once, and "3 / 5", the empty text and the
// known key add nothing. A line break inside a text is written as a backslash and "n", so a miss
// stays on one line of the log.
TEST(Translation, MissesAreLoggedOncePerText) {
    TestSupport::LogCapture log;
    Translator translator(L10nTables::parse("Cancel\x1f" "Cancelar"));
    translator.tr("Never translated");
    translator.tr("Never translated");
    translator.tr("Two\nlines");
    translator.tr("3 / 5");
    translator.tr("");
    translator.tr("Cancel");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"l10n miss: Never translated", "l10n miss: Two\\nlines"}));

    // An empty table means the program runs in English, where a miss is no news. The text here is
    // a new one, so the count staying at two cannot come from the rule of logging a text once.
    Translator english{L10nTables::Table{}};
    EXPECT_EQ(english.tr("Never translated either"), "Never translated either");
    EXPECT_EQ(log.lines().size(), 2u);
}
