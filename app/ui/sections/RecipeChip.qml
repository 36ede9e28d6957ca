import QtQuick
import QtQuick.Layouts
import VeskTolv

// One recipe: name and subtitle on a chip, inverted while it is the active
// recipe (same id). A tap applies it through its position in the tree.
Rectangle {
    id: chip
    property var recipe: ({})
    property var groupPath: []
    property int recipeIndex: 0
    readonly property bool active: Vesk.activeRecipe !== undefined && Vesk.activeRecipe !== null
                                   && Vesk.activeRecipe.id === recipe.id

    implicitHeight: Math.max(34, label.implicitHeight + 10)
    color: active ? Theme.fg : Theme.panel
    border.width: 1
    border.color: Theme.hair
    opacity: area.pressed ? 0.75 : 1

    Accessible.role: Accessible.Button
    Accessible.name: String(recipe.name)
    Accessible.description: String(recipe.sub)
    Accessible.onPressAction: Vesk.applyRecipeAt(groupPath, recipeIndex)

    ColumnLayout {
        id: label
        x: 7
        width: chip.width - 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "chipName"
            Layout.fillWidth: true
            text: String(chip.recipe.name)
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(9)
            font.weight: Font.DemiBold
            color: chip.active ? Theme.bg : Theme.fg
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "chipSub"
            Layout.fillWidth: true
            text: chip.recipe.sub !== undefined ? String(chip.recipe.sub) : ""
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(7)
            color: chip.active ? Theme.bg : Theme.fg
            opacity: 0.75
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: Vesk.applyRecipeAt(chip.groupPath, chip.recipeIndex)
    }
}
