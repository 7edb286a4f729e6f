/*
 * Holds the built-in menu texts, one table row for each language, with the language id as the row
 * index. Rows must therefore keep their places, including the two empty ones. The Portuguese text
 * for more options is split into two literals because the letter e after the hex escape would
 * otherwise be read as another hex digit.
 */
#include "ui/MiniMenuTexts.h"

namespace hvn {
namespace {

// English, German, French, Portuguese, Spanish; languages 4 and 5 have no texts.
constexpr MiniMenuTexts kTexts[] = {
    { "Choose Option", "Face here", "Cancel", " ", " more options", "Continue", "level: ", "Self", "Attack",
      "Examine", "skill: ", "Walk here" },
    { "W\xC3\xA4hl eine Option", "Hierhin drehen", "Abbrechen", ": ", " weitere Optionen", "Weiter", "Stufe: ",
      "Mich", "Angreifen", "Untersuchen", "Fertigkeit: ", "Hierhin gehen" },
    { "Choisir une option", "Regarder dans cette direction", "Annuler", " ", " autres options", "Continuer",
      "niveau ", "Moi", "Attaquer", "Examiner", "comp\xC3\xA9tence ", "Atteindre" },
    { "Selecionar op\xC3\xA7\xC3\xA3o", "Virar para c\xC3\xA1", "Cancelar", " ", " mais op\xC3\xA7\xC3\xB5" "es", "Continuar",
      "n\xC3\xADvel: ", "Eu", "Atacar", "Examinar", "habilidade: ", "Caminhar para c\xC3\xA1" },
    { "", "", "", "", "", "", "", "", "", "", "", "" },
    { "", "", "", "", "", "", "", "", "", "", "", "" },
    { "Seleccionar opci\xC3\xB3n", "Girar hacia ac\xC3\xA1", "Cancelar", " ", " m\xC3\xA1s opciones", "Continuar",
      "nivel: ", "M\xC3\xAD", "Atacar", "Examinar", "habilidad: ", "Venir ac\xC3\xA1" },
};

} // namespace

const MiniMenuTexts& MiniMenuTextsFor(int32_t language)
{
    // The limit is the last index of the seven rows, so a row added at the end stays unreachable
    // until it is raised.
    if (language < 0 || language > 6)
        return kTexts[0];
    return kTexts[language];
}

} // namespace hvn
