import QtQuick
import QtQuick.Controls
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

    // Plain positioners: the section holds dozens of cards.
    Item {
        id: content
        x: 6
        width: card.width - 12
        implicitHeight: Math.max(34, textColumn.implicitHeight)
        height: implicitHeight
        anchors.verticalCenter: parent.verticalCenter
        Item {
            objectName: "lookThumbBox"
            width: 50
            height: 34
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(Theme.hair.r, Theme.hair.g, Theme.hair.b, 0.45)
            }
            Image {
                anchors.fill: parent
                visible: card.thumb !== undefined
                source: card.thumb !== undefined ? card.thumb : ""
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
        Column {
            id: textColumn
            x: 56
            width: Math.max(0, content.width - 56)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Item {
                width: parent.width
                height: nameText.implicitHeight
                Rectangle {
                    objectName: "lookDot"
                    width: 5
                    height: 5
                    radius: 2.5
                    anchors.verticalCenter: parent.verticalCenter
                    color: card.active ? Theme.bg : Theme.dim
                }
                Text {
                    id: nameText
                    objectName: "lookName"
                    x: 9
                    width: Math.max(0, parent.width - 9)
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
                width: parent.width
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
