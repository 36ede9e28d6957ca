import QtQuick
import QtQuick.Layouts
import VeskTolv

// One recipe group: a header (chevron, name, subtitle, recipe count of the
// whole subtree) and, while its id is open, its child groups then a
// two-column grid of its recipes. Rows are made per position in the tree;
// the open state is looked up by id, so equal ids open together.
ColumnLayout {
    id: row
    property var group: ({})
    property int depth: 0
    property var path: []
    readonly property string groupId: String(group.id)
    readonly property bool isOpen: Vesk.openRecipeGroups.indexOf(groupId) >= 0
    readonly property var children_: group.children !== undefined && group.children !== null ? group.children : []
    readonly property var recipes_: group.recipes !== undefined && group.recipes !== null ? group.recipes : []
    readonly property bool hasSub: group.sub !== undefined && group.sub !== null
    readonly property alias header: header

    Layout.fillWidth: true
    spacing: 6

    function toggle() {
        const ids = Array.from(Vesk.openRecipeGroups)
        const at = ids.indexOf(groupId)
        if (at >= 0) ids.splice(at, 1)
        else ids.push(groupId)
        Vesk.openRecipeGroups = ids
    }

    Item {
        id: header
        objectName: "groupHeader"
        Layout.fillWidth: true
        implicitHeight: headerRow.implicitHeight
        Accessible.role: Accessible.Button
        Accessible.name: String(row.group.name)
        Accessible.onPressAction: row.toggle()

        RowLayout {
            id: headerRow
            width: parent.width
            spacing: 6
            Item {
                Layout.preferredWidth: 9
                Layout.preferredHeight: chevronMetrics.height
                TextMetrics {
                    id: chevronMetrics
                    // Fixed sizes: the chevron and the name do not follow
                    // the interface scale.
                    font.pointSize: (row.depth === 0 ? 8 : 7) * Tolv.pointsPerPixel
                    font.bold: true
                    text: "M"
                }
                Canvas {
                    id: chevron
                    objectName: "groupChevron"
                    anchors.centerIn: parent
                    width: Math.max(4, chevronMetrics.height * 0.62)
                    height: width
                    rotation: row.isOpen ? 90 : 0
                    Behavior on rotation {
                        enabled: Theme.animationMs > 0
                        NumberAnimation { duration: Theme.animationMs; easing.type: Easing.InOutQuad }
                    }
                    readonly property color ink: row.depth === 0 ? Theme.fg : Theme.dim
                    onInkChanged: requestPaint()
                    onWidthChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        const w = width, h = height
                        ctx.strokeStyle = ink
                        ctx.lineWidth = Math.max(1.4, w * 0.2)
                        ctx.lineCap = "round"
                        ctx.lineJoin = "round"
                        ctx.beginPath()
                        ctx.moveTo(w * 0.32, h * 0.12)
                        ctx.lineTo(w * 0.70, h * 0.5)
                        ctx.lineTo(w * 0.32, h * 0.88)
                        ctx.stroke()
                    }
                }
            }
            Text {
                objectName: "groupName"
                text: String(row.group.name)
                textFormat: Text.PlainText
                font.pointSize: (row.depth === 0 ? 10 : 9) * Tolv.pointsPerPixel
                font.weight: row.depth === 0 ? Font.DemiBold : Font.Normal
                color: row.depth === 0 ? Theme.fg : Theme.dim
                maximumLineCount: 1
            }
            Text {
                objectName: "groupSub"
                visible: row.hasSub
                text: row.hasSub ? String(row.group.sub) : ""
                textFormat: Text.PlainText
                font.pointSize: Theme.pt(7)
                color: Theme.dim
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            Item { visible: !row.hasSub; Layout.fillWidth: true }
            Text {
                objectName: "groupCount"
                text: String(row.group.recipeCount !== undefined ? row.group.recipeCount : 0)
                textFormat: Text.PlainText
                font.pointSize: Theme.pt(7)
                color: Theme.dim
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: row.toggle()
        }
    }

    Loader {
        id: bodyLoader
        objectName: "groupBody"
        active: row.isOpen
        visible: active
        Layout.fillWidth: true
        Layout.leftMargin: row.depth === 0 ? 4 : 8
        sourceComponent: ColumnLayout {
            spacing: 6
            Repeater {
                model: row.children_.length
                delegate: Loader {
                    required property int index
                    Layout.fillWidth: true
                    // Made on demand: a row cannot hold itself inline.
                    source: "RecipeGroupRow.qml"
                    onLoaded: {
                        item.depth = row.depth + 1
                        item.path = row.path.concat([index])
                        item.group = Qt.binding(() => row.children_[index])
                        item.objectName = "group." + String(row.children_[index].id)
                    }
                }
            }
            Grid {
                id: grid
                objectName: "recipeGrid"
                visible: row.recipes_.length > 0
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 6
                rowSpacing: 6
                verticalItemAlignment: Grid.AlignVCenter
                readonly property real cell: Math.max(10, (width - columnSpacing) / 2)
                Repeater {
                    model: row.recipes_.length
                    delegate: RecipeChip {
                        required property int index
                        objectName: "chip." + recipe.id
                        width: grid.cell
                        recipe: row.recipes_[index]
                        groupPath: row.path
                        recipeIndex: index
                    }
                }
            }
        }
    }
}
