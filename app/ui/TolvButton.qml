import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// A command button: plain (panel fill) or primary (ink fill). In a row,
// buttons share the width equally whatever their text.
Button {
    id: control
    property bool primary: false
    property string toolTip: ""

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    leftPadding: 12
    rightPadding: 12
    topPadding: 9
    bottomPadding: 9
    leftInset: 0
    rightInset: 0
    topInset: 0
    bottomInset: 0
    font.pointSize: Theme.pt(10)
    font.weight: Font.Medium
    hoverEnabled: true
    opacity: down ? 0.75 : 1

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.primary ? Theme.bg : Theme.fg
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    background: Rectangle {
        implicitHeight: 1
        color: control.primary ? Theme.fg : Theme.panel
        border.width: 1
        border.color: Theme.hair
    }

    // The hover help, drawn as plain text in the theme's colours.
    ToolTip {
        id: tip
        objectName: "toolTip"
        visible: control.hovered && control.toolTip !== ""
        delay: 600
        text: control.toolTip
        contentItem: Text {
            text: tip.text
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(9)
            color: Theme.fg
            wrapMode: Text.Wrap
        }
        background: Rectangle {
            color: Theme.panel
            border.width: 1
            border.color: Theme.hair
        }
    }
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: toolTip
}
