import QtQuick
import QtQuick.Layouts
import VeskTolv

// LAYERS: the active recipe's components, images, fragments and generated
// elements, layer undo and redo, the art styles, and one block per layer of
// the element stack. The blocks follow the model's id-diffed list, so edits,
// moves and undo keep the block (and a held slider) alive.
SectionBody {
    id: body
    readonly property var recipe: Vesk.activeRecipe
    readonly property int componentCount: recipe ? Number(recipe.componentCount) : 0
    readonly property var componentKinds: {
        body.recipe  // re-read with the recipe
        return Vesk.activeComponentKinds()
    }
    readonly property var artIds: Vesk.artStyleIds()
    readonly property var artNames: Vesk.artStyleNames()
    readonly property bool hasSolo: Vesk.soloElementID !== undefined && Vesk.soloElementID !== null
    readonly property bool hasSelection: Vesk.selectedElementID !== undefined && Vesk.selectedElementID !== null

    component Note: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(8)
        color: Theme.dim
    }

    TolvButton {
        objectName: "layers.components"
        visible: body.componentCount > 0
        text: "Recipe components (" + body.componentCount + ")"
        primary: true
        onClicked: Vesk.applyRecipeComponents()
    }
    Note {
        objectName: "layers.recommended"
        visible: body.componentCount > 0
        text: body.recipe
              ? "Recommended for " + body.recipe.name + ": "
                + body.componentKinds.map(k => String(k).toUpperCase()).join(" · ")
              : ""
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        TolvButton {
            objectName: "layers.addImage"
            text: "Add image…"
            onClicked: Vesk.addImageElement()
        }
        TolvButton {
            objectName: "layers.fragment"
            text: Vesk.fragmentMode ? "Cancel cut" : "Cut fragment"
            primary: Vesk.fragmentMode
            onClicked: {
                if (Vesk.fragmentMode)
                    Vesk.cancelFragment()
                else
                    Vesk.beginFragment()
            }
        }
    }

    Repeater {
        model: [
            [["Bokeh", "bokeh"], ["Leak", "leak"], ["Haze", "haze"], ["Cobalt", "cobalt"], ["Paper", "paper"]],
            [["Highlights", "highlights"], ["Shadows", "shadows"], ["Edges", "edges"]],
            [["Color blocks", "color"], ["Soft focus", "soft"]]
        ]
        delegate: RowLayout {
            id: elementRow
            required property var modelData
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: elementRow.modelData
                delegate: TolvButton {
                    required property var modelData
                    objectName: "layers.element." + modelData[1]
                    text: modelData[0]
                    onClicked: Vesk.addComponent(modelData[1])
                }
            }
        }
    }

    Note {
        objectName: "layers.fragmentNote"
        visible: Vesk.fragmentMode
        text: "在预览上拖一个矩形，松手后把这块图像作为碎片叠上去。"
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        TolvButton {
            objectName: "layers.undo"
            text: "↶ 层撤销"
            onClicked: Vesk.elementUndo()
        }
        TolvButton {
            objectName: "layers.redo"
            text: "↷ 层重做"
            onClicked: Vesk.elementRedo()
        }
        TolvButton {
            objectName: "layers.showAll"
            visible: body.hasSolo
            text: "还原全部层"
            primary: true
            onClicked: Vesk.showAllElements()
        }
    }

    Note {
        objectName: "layers.artNote"
        text: "创作手法 ART STYLES · 选中一层 → 一键改写该层；未选层 → 由当前照片生成新层"
    }
    Note {
        objectName: "layers.busyNote"
        visible: Vesk.artStyleBusy
        text: "创作手法计算中…"
    }

    GridLayout {
        objectName: "layers.artGrid"
        Layout.fillWidth: true
        columns: 3
        columnSpacing: 4
        rowSpacing: 4
        Repeater {
            model: body.artIds.length
            delegate: TolvButton {
                id: styleButton
                required property int index
                objectName: "layers.art." + body.artIds[index]
                Layout.minimumWidth: 10
                Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                leftPadding: 4
                rightPadding: 4
                // Long names take a second line rather than losing their end.
                contentItem: Text {
                    text: styleButton.text
                    textFormat: Text.PlainText
                    font: styleButton.font
                    color: styleButton.primary ? Theme.bg : Theme.fg
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                text: body.artNames[index]
                primary: body.hasSelection
                enabled: !Vesk.artStyleBusy
                opacity: !enabled ? 0.4 : (down ? 0.75 : 1)
                onClicked: Vesk.applyArtStyle(body.artIds[index])
            }
        }
    }

    Repeater {
        objectName: "layers.blocks"
        model: Vesk.elements
        delegate: ElementBlock {}
    }
}
