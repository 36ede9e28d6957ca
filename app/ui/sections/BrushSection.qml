import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import VeskTolv

// BRUSH: the painting switch, clearing the mask, brush size and strength,
// and the burn tint with its colour well.
SectionBody {
    id: body
    spacing: 6
    readonly property var p: Vesk.params
    readonly property string tint: p && p.burnTint !== undefined ? String(p.burnTint) : ""

    Text {
        objectName: "brush.note"
        Layout.fillWidth: true
        text: "BRUSH · 只给定位，带外保留全局质感"
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(8)
        font.letterSpacing: 0.8
        color: Theme.dim
        elide: Text.ElideRight
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton {
            objectName: "brush.paint"
            text: Vesk.brushMode ? "Stop painting" : "Paint area"
            primary: Vesk.brushMode
            onClicked: Vesk.brushMode = !Vesk.brushMode
        }
        TolvButton {
            objectName: "brush.clear"
            text: "Clear brush"
            onClicked: Vesk.clearBrushMask(false)
        }
    }
    ParamRow {
        objectName: "brush.size"
        label: "BRUSH SIZE"
        from: 20; to: 300
        format: Tolv.Plain
        value: Vesk.brushSize
        onMoved: v => Vesk.brushSize = v
    }
    ParamRow {
        objectName: "brush.strength"
        label: "BRUSH STRENGTH"
        from: 0; to: 1
        format: Tolv.Percent
        value: body.p ? Number(body.p.brushAmount) : 0
        onMoved: v => Vesk.setParam("brushAmount", v)
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            Layout.preferredWidth: 92
            text: "BRUSH TINT"
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(8)
            font.letterSpacing: 0.8
            color: Theme.dim
        }
        // The colour well: a swatch of the stored tint that opens the
        // colour dialog (no alpha).
        Rectangle {
            id: well
            objectName: "brush.tintWell"
            implicitWidth: 38
            implicitHeight: 20
            color: Tolv.colorWellFromHex(body.tint)
            border.width: 1
            border.color: Theme.hair
            opacity: wellArea.pressed ? 0.75 : 1
            Accessible.role: Accessible.Button
            Accessible.name: "BRUSH TINT"
            Accessible.description: body.tint.toUpperCase()
            Accessible.onPressAction: well.pick()
            function pick() {
                dialog.selectedColor = Tolv.colorWellFromHex(body.tint)
                dialog.open()
            }
            MouseArea {
                id: wellArea
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: well.pick()
            }
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "brush.tintText"
            text: body.tint.toUpperCase()
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(9)
            color: Theme.dim
        }
    }
    ColorDialog {
        id: dialog
        objectName: "brush.tintDialog"
        title: "BRUSH TINT"
        onAccepted: Vesk.setBurnTint(Tolv.hexString(selectedColor))
    }
}
