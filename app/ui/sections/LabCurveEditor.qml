import QtQuick
import QtQuick.Layouts
import VeskTolv

// The tone-curve editor: panel fill, hairline frame and the painted curve,
// which sends every drag straight to the model.
Item {
    id: editor
    readonly property alias canvas: canvas
    Layout.fillWidth: true
    Layout.preferredHeight: 140
    implicitHeight: 140
    Rectangle {
        anchors.fill: parent
        color: Theme.panel
        border.width: 1
        border.color: Theme.hair
    }
    LabCurveCanvas {
        id: canvas
        objectName: "lab.curveCanvas"
        anchors.fill: parent
        model: Vesk
        Accessible.role: Accessible.Graphic
        Accessible.name: "Tone curve"
    }
}
