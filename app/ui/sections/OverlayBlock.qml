import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// The controls of one blended overlay pass, addressed by its position in
// params.overlays; every write checks the position still exists.
ColumnLayout {
    id: block
    property int overlayIndex: 0
    readonly property var overlays: Vesk.params && Vesk.params.overlays ? Vesk.params.overlays : []
    readonly property bool exists: overlayIndex >= 0 && overlayIndex < overlays.length
    readonly property var overlay: exists ? overlays[overlayIndex] : ({})
    readonly property string mask: exists ? String(overlay.mask) : "none"
    readonly property var maskNames: ["none", "ellipse", "strip", "torn", "circle"]

    function value(member) { return exists ? Number(overlay[member]) : 0 }

    Layout.fillWidth: true
    spacing: 4

    Text {
        objectName: "overlayHeader"
        Layout.fillWidth: true
        text: block.exists ? "OVERLAY · " + block.overlay.label + " · " + String(block.overlay.blend).toUpperCase() : ""
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(8)
        font.letterSpacing: 1
        color: Theme.dim
        elide: Text.ElideRight
    }
    ParamRow {
        objectName: "overlayAmount"
        label: "AMOUNT"
        from: 0; to: 1
        format: Tolv.Percent
        value: block.value("amount")
        onMoved: v => Vesk.setOverlayParam(block.overlayIndex, "amount", v)
    }
    ParamRow {
        objectName: "overlayOpacity"
        label: "OPACITY"
        from: 0; to: 1
        format: Tolv.Percent
        value: block.value("opacity")
        onMoved: v => Vesk.setOverlayParam(block.overlayIndex, "opacity", v)
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            Layout.preferredWidth: 92
            text: "MASK"
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(8)
            font.letterSpacing: 0.8
            color: Theme.dim
        }
        Item {
            Layout.preferredWidth: 90
            implicitHeight: face.implicitHeight
            Rectangle {
                id: face
                objectName: "maskFace"
                anchors.horizontalCenter: parent.horizontalCenter
                implicitWidth: faceText.implicitWidth + 14
                implicitHeight: faceText.implicitHeight + 6
                width: implicitWidth
                height: implicitHeight
                color: Theme.panel
                border.width: 1
                border.color: Theme.hair
                opacity: faceArea.pressed ? 0.75 : 1
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "MASK " + faceText.text
                Accessible.onPressAction: menu.popup(face, 0, face.height)
                Text {
                    id: faceText
                    objectName: "maskFaceText"
                    anchors.centerIn: parent
                    text: block.mask.toUpperCase()
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(8)
                    font.weight: Font.Medium
                    color: Theme.fg
                }
                MouseArea {
                    id: faceArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: menu.popup(face, 0, face.height)
                }
                Menu {
                    id: menu
                    objectName: "maskMenu"
                    Repeater {
                        model: block.maskNames.length
                        MenuItem {
                            required property int index
                            objectName: "mask." + block.maskNames[index]
                            text: block.maskNames[index].toUpperCase()
                            onTriggered: Vesk.setOverlayMask(block.overlayIndex, block.maskNames[index])
                        }
                    }
                }
            }
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "maskHint"
            text: block.mask === "torn" ? "random by layer id" : "fixed shape"
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(7)
            color: Theme.dim
        }
    }
}
