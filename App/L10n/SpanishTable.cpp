/*
 * Holds the Spanish translations as one constant text, which parse turns into a Table when
 * tables() is first called. A key has to stay equal to the English text it stands for, because a
 * text that finds no key is shown in English. Placeholders and "%%" are kept in format form on
 * both sides.
 */
#include "App/L10n/L10nTables.h"

// The Spanish table in its stored form: records in ascending code-point order of their keys, the
// separators written as escapes in literals of their own so that no hex digit of a text is read
// into them.
std::string_view L10nTables::spanishText() {
    // Static storage keeps the returned view valid for the whole run. The pieces are joined into
    // one literal, and a hex escape takes in every hex digit after it: "\x1eCancel" would swallow
    // "Ca". The last record has no closing "\x1e", so a record added after it needs one put in
    // between; otherwise its key and translation would become part of the translation before it.
    // The order of the records has no effect on parse.
    static constexpr std::string_view text =
        "%lld × %lld" "\x1f" "%lld × %lld" "\x1e"
        "Auto-Rotate" "\x1f" "Autogirar" "\x1e"
        "Auto-Rotate %lld" "\x1f" "Autogirar %lld" "\x1e"
        "Auto-Rotate %lld Selected" "\x1f" "Autogirar %lld seleccionadas" "\x1e"
        "Auto-Rotate All" "\x1f" "Autogirar todas" "\x1e"
        "Auto-Rotate stopped." "\x1f" "Autogirar detenido." "\x1e"
        "Auto-Rotate: reading faces in %@ image%@" "\x1f" "Autogirar: leyendo caras en %@ imagen%@" "\x1e"
        "Cancel" "\x1f" "Cancelar" "\x1e"
        "Crop" "\x1f" "Recortar" "\x1e"
        "Delete" "\x1f" "Eliminar" "\x1e"
        "Detect" "\x1f" "Detectar" "\x1e"
        "Enlarge smaller scans" "\x1f" "Ampliar los escaneos más pequeños" "\x1e"
        "Export" "\x1f" "Exportar" "\x1e"
        "Hot Folder" "\x1f" "Carpeta vigilada" "\x1e"
        "Neutral: warmth %.0f, tint %.0f (cast %.1f -> %.1f levels)%@" "\x1f" "Neutro: calidez %.0f, matiz %.0f (dominante %.1f -> %.1f niveles)%@" "\x1e"
        "Not saved for training: %.0f%% of %@ was brushed, too much to be dust." "\x1f" "No se guardó para el entrenamiento: se pintó el %.0f%% de %@, demasiado para ser polvo." "\x1e"
        "OK" "\x1f" "OK" "\x1e"
        "Relocated %lld images" "\x1f" "%lld imágenes localizadas de nuevo" "\x1e"
        "Relocated 1 image" "\x1f" "1 imagen localizada de nuevo" "\x1e"
        "Repair" "\x1f" "Reparar" "\x1e"
        "Reset" "\x1f" "Restablecer" "\x1e"
        "Sensitivity %.0f%%: %d px marked. Repair heals them." "\x1f" "Sensibilidad %.0f%%: %d px marcados. Reparar los corrige." "\x1e"
        "Straighten %+.1f°." "\x1f" "Enderezar %+.1f°." "\x1e"
        "Straighten: drag a line, not a dot." "\x1f" "Enderezar: arrastre una línea, no un punto." "\x1e"
        "Turned %lld image%@ %@." "\x1f" "Giro de %lld imagen%@ %@." "\x1e"
        "left" "\x1f" "a la izquierda" "\x1e"
        "right" "\x1f" "a la derecha" "\x1e"
        "…and %lld more" "\x1f" "…y %lld más";
    return text;
}
