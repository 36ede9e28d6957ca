import QtQuick
import QtQuick.Layouts
import VeskTolv

// EXPORT: the 8-bit plain composite, the 16-bit recipe render (while one
// has arrived) and the project document, one button a line.
SectionBody {
    TolvButton { objectName: "export.png"; text: "Export PNG"; onClicked: Vesk.exportPNG() }
    TolvButton {
        objectName: "export.recipe16"
        visible: Vesk.recipeResult !== undefined && Vesk.recipeResult !== null
        primary: true
        text: "Export recipe · 16-bit"
        onClicked: Vesk.exportRecipePNG()
    }
    TolvButton { objectName: "export.project"; text: "Save project (.vesk.json)…"; onClicked: Vesk.saveProject() }
    SectionNote {
        objectName: "export.note"
        text: "Project keeps base photo, recipe layers, ELEMENTS and signature; opens with PROJECT → Open project on desktop and Android RASK."
    }
}
