import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// A labelled slider: label, slider over [from, to], value text. The slider
// follows `value` except while held and reports the user's moves through
// moved(value); the caller writes the model there.
RowLayout {
    id: row
    property string label: ""
    property real value: 0
    property real from: 0
    property real to: 1
    property int format: Tolv.Plain
    readonly property alias slider: slider
    signal moved(real value)

    Layout.fillWidth: true
    spacing: 8

    Text {
        Layout.preferredWidth: 92
        Layout.maximumWidth: 92
        text: row.label
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(8)
        font.letterSpacing: 0.8
        color: Theme.dim
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: Text.AlignLeft
    }
    Slider {
        id: slider
        Layout.fillWidth: true
        from: row.from
        to: row.to
        stepSize: 0
        live: true
        onMoved: row.moved(value)
        Accessible.name: row.label
        Binding on value {
            value: row.value
            when: !slider.pressed
            restoreMode: Binding.RestoreNone
        }
    }
    Text {
        Layout.preferredWidth: 38
        Layout.maximumWidth: 38
        text: Tolv.formatParam(row.value, row.format)
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(9)
        color: Theme.dim
        horizontalAlignment: Text.AlignRight
        maximumLineCount: 1
    }
}
