import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// One look: its thumbnail, a dot and its name, its description (or id).
// Inverted while it is the look in use: the photo's look without a recipe,
// the recipe's LUT with one.
Rectangle {
    id: card
    property var lut: ({})
    readonly property string lutId: String(lut.id)
    readonly property bool hasDescription: lut.description !== undefined && lut.description !== null
    readonly property string detail: hasDescription ? String(lut.description) : lutId
    readonly property bool hasRecipe: Vesk.activeRecipe !== undefined && Vesk.activeRecipe !== null
    readonly property bool active: hasRecipe ? (Vesk.recipeLut !== undefined && Vesk.recipeLut !== null && Vesk.recipeLut === lutId)
                                             : (Vesk.activeBuiltinLookID !== undefined && Vesk.activeBuiltinLookID !== null
                                                && Vesk.activeBuiltinLookID === lutId)
    readonly property var thumb: Vesk.lookThumbs[lutId]

    implicitHeight: Math.max(46, content.implicitHeight + 10)
    color: active ? Theme.fg : Theme.panel
    border.width: 1
    border.color: active ? Theme.fg : Theme.hair
    opacity: area.pressed ? 0.75 : 1

    Accessible.role: Accessible.Button
    Accessible.name: String(lut.name)
    Accessible.description: detail
    Accessible.onPressAction: Vesk.applyBuiltinLook(lutId)

    RowLayout {
        id: content
        x: 6
        width: card.width - 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Item {
            objectName: "lookThumbBox"
            Layout.preferredWidth: 50
            Layout.preferredHeight: 34
            Layout.alignment: Qt.AlignVCenter
            clip: true
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(Theme.hair.r, Theme.hair.g, Theme.hair.b, 0.45)
            }
            Image {
                anchors.fill: parent
                visible: card.thumb !== undefined
                source: card.thumb !== undefined ? card.thumb : ""
                sourceSize: Qt.size(100, 68)
                fillMode: Image.PreserveAspectCrop
                smooth: true
                asynchronous: false
            }
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 0.5
                border.color: Theme.hair
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Rectangle {
                    objectName: "lookDot"
                    Layout.preferredWidth: 5
                    Layout.preferredHeight: 5
                    radius: 2.5
                    color: card.active ? Theme.bg : Theme.dim
                }
                Text {
                    objectName: "lookName"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: String(card.lut.name)
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(9)
                    font.weight: card.active ? Font.DemiBold : Font.Medium
                    color: card.active ? Theme.bg : Theme.fg
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Text {
                objectName: "lookDetail"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: card.detail
                textFormat: Text.PlainText
                font.pointSize: Theme.pt(7)
                color: card.active ? Theme.bg : Theme.fg
                opacity: 0.72
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: Vesk.applyBuiltinLook(card.lutId)
    }
    ToolTip.visible: area.containsMouse
    ToolTip.delay: 600
    ToolTip.text: detail
}
