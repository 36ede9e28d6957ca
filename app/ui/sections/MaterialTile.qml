import QtQuick
import QtQuick.Controls
import VeskTolv

// One material tile: a 64 × 44 thumbnail box (tinted fill, the picture
// filling it, an optional badge in the bottom-right corner) over a one-line
// caption. Emits tapped() and, on a secondary click, menuRequested().
Item {
    id: tile
    property string name: ""
    property url source: ""
    property string badge: ""          // "" for none
    property real badgeSize: 10
    signal tapped()
    signal menuRequested(real x, real y)

    width: 66
    implicitWidth: 66
    implicitHeight: column.implicitHeight
    opacity: area.pressed ? 0.75 : 1

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.onPressAction: tile.tapped()

    Column {
        id: column
        width: parent.width
        spacing: 2
        Item {
            id: box
            objectName: "thumbBox"
            width: 64
            height: 44
            anchors.horizontalCenter: parent.horizontalCenter
            clip: true
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(Theme.hair.r, Theme.hair.g, Theme.hair.b, 0.4)
            }
            Image {
                objectName: "thumbImage"
                anchors.fill: parent
                visible: tile.source.toString() !== ""
                source: tile.source
                fillMode: Image.PreserveAspectCrop
                smooth: true
                asynchronous: false
                cache: true
            }
            Rectangle {
                objectName: "badge"
                visible: tile.badge !== ""
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: badgeText.implicitWidth + 6
                height: badgeText.implicitHeight + 6
                color: Qt.rgba(Theme.bg.r, Theme.bg.g, Theme.bg.b, 0.65)
                Text {
                    id: badgeText
                    x: 3
                    y: 3
                    text: tile.badge
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(tile.badgeSize)
                    font.bold: true
                    color: Theme.fg
                }
            }
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 1
                border.color: Theme.hair
            }
        }
        Text {
            objectName: "caption"
            width: 66
            text: tile.name
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(6.5)
            color: Theme.dim
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) tile.menuRequested(mouse.x, mouse.y)
            else tile.tapped()
        }
    }
    ToolTip.visible: area.containsMouse && tile.name !== ""
    ToolTip.delay: 600
    ToolTip.text: tile.name
}
