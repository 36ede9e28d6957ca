import QtQuick
import VeskTolv

// A small text button without chrome (OPEN ALL, FOLD ALL).
Text {
    id: link
    signal clicked()
    textFormat: Text.PlainText
    font.pointSize: Theme.pt(7.5)
    font.weight: Font.Medium
    font.letterSpacing: 1.2
    color: Theme.dim
    opacity: area.pressed ? 0.6 : 1
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: link.clicked()
    MouseArea {
        id: area
        anchors.fill: parent
        anchors.margins: -3
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
