import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// One option of a segmented choice; `on` marks the current one.
Button {
    id: control
    property bool on: false

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    leftPadding: 0
    rightPadding: 0
    topPadding: 8
    bottomPadding: 8
    leftInset: 0
    rightInset: 0
    topInset: 0
    bottomInset: 0
    font.pointSize: Theme.pt(10)
    font.weight: Font.Medium
    opacity: down ? 0.8 : 1
    checkable: false

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.on ? Theme.bg : Theme.dim
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    background: Rectangle {
        implicitHeight: 1
        color: control.on ? Theme.fg : Theme.panel
        border.width: 0.5
        border.color: Theme.hair
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: on
}
