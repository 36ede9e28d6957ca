import QtQuick
import QtQuick.Layouts
import VeskTolv

// The small tracked caption in front of a row of FRAME, EFFECTS or
// SETTINGS ("COLOR", "ZOOM", ...). `boxWidth` 0 lets it take its own width.
Text {
    property real boxWidth: 0
    property real baseSize: 9
    Layout.preferredWidth: boxWidth > 0 ? boxWidth : implicitWidth
    Layout.maximumWidth: boxWidth > 0 ? boxWidth : -1
    textFormat: Text.PlainText
    font.pointSize: Theme.pt(baseSize)
    font.letterSpacing: baseSize >= 9 ? 1.4 : 0.8
    color: Theme.dim
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignVCenter
    maximumLineCount: 1
    elide: Text.ElideRight
}
