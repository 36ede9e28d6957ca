import QtQuick
import QtQuick.Layouts
import VeskTolv

// The scopes of the lab cube: caption, the painted canvas, legend.
ColumnLayout {
    id: view
    property var scope
    readonly property alias canvas: canvas
    Layout.fillWidth: true
    spacing: 3
    Text {
        text: "SCOPES · histogram · vectorscope · waveform"
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(8)
        font.letterSpacing: 1
        color: Theme.dim
    }
    LabScopeCanvas {
        id: canvas
        objectName: "lab.scopeCanvas"
        Layout.fillWidth: true
        Layout.preferredHeight: 180
        scope: view.scope
        Accessible.role: Accessible.Graphic
        Accessible.name: "Scopes of the lab cube"
    }
    Text {
        text: "RGB histogram · Cb/Cr scatter · luma in→out density"
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(7.5)
        color: Theme.dim
    }
}
