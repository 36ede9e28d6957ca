import QtQuick
import QtQuick.Layouts
import VeskTolv

// A dim explanatory note under a section's controls, wrapping as needed.
Text {
    property real baseSize: 8
    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pointSize: Theme.pt(baseSize)
    color: Theme.dim
}
