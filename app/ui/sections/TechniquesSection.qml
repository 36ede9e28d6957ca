import QtQuick
import QtQuick.Layouts
import VeskTolv

// TECHNIQUES: the recipe status, the recipe tree, and while a recipe is
// active its name with Clear, the layer summary and the section shortcuts.
SectionBody {
    id: body
    readonly property bool hasRecipe: Vesk.activeRecipe !== undefined && Vesk.activeRecipe !== null
    readonly property bool hasBrush: Vesk.params !== undefined && Vesk.params.hasBrush === true

    function openSection(id) {
        const ids = Array.from(Vesk.openSections)
        if (ids.indexOf(id) < 0) ids.push(id)
        Vesk.openSections = ids
    }

    Text {
        objectName: "techniques.status"
        visible: text !== ""
        Layout.fillWidth: true
        text: Vesk.recipeStatus
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(9)
        color: Theme.dim
    }
    Repeater {
        model: Vesk.recipes
        delegate: RecipeGroupRow {
            required property var model
            required property int index
            objectName: "group." + model.id
            group: model.group
            depth: 0
            path: [index]
        }
    }
    RowLayout {
        objectName: "techniques.activeRow"
        visible: body.hasRecipe
        Layout.fillWidth: true
        spacing: 8
        Text {
            objectName: "techniques.activeName"
            Layout.fillWidth: true
            text: body.hasRecipe ? "ACTIVE · " + Vesk.activeRecipe.name : ""
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(9)
            font.letterSpacing: 1.2
            color: Theme.fg
            elide: Text.ElideRight
        }
        TolvButton {
            objectName: "techniques.clear"
            text: "Clear"
            Layout.fillWidth: false
            Layout.preferredWidth: 74
            onClicked: Vesk.clearRecipe()
        }
    }
    Text {
        objectName: "techniques.summary"
        visible: body.hasRecipe
        Layout.fillWidth: true
        text: {
            if (!body.hasRecipe) return ""
            const p = Vesk.params
            const n = p.overlays ? p.overlays.length : 0
            const m = Vesk.elements ? Vesk.elements.rowCount() : 0
            return "LAYERS · base · " + n + " overlay(s) · " + (body.hasBrush ? "BRUSH local" : "no brush layer")
                 + " · " + m + " element(s) · signature " + Vesk.signatureMode
        }
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(8)
        color: Theme.dim
    }
    RowLayout {
        objectName: "techniques.shortcuts"
        visible: body.hasRecipe
        Layout.fillWidth: true
        spacing: 6
        TolvButton { objectName: "techniques.layers"; text: "LAYERS 叠加"; onClicked: body.openSection("elements") }
        TolvButton {
            objectName: "techniques.brush"
            visible: body.hasBrush
            text: "BRUSH 局部"
            onClicked: body.openSection("brush")
        }
        TolvButton { objectName: "techniques.params"; text: "PARAMS"; onClicked: body.openSection("params") }
    }
}
