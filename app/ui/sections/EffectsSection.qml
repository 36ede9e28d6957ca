import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// EFFECTS: flash falloff and letterbox bars of the plain composite. The
// property setters rebuild it.
SectionBody {
    id: body
    Repeater {
        model: [
            { label: "FLASH", member: "flash", to: 1.5, step: 0.05 },
            { label: "BARS", member: "bars", to: 0.25, step: 0.005 }
        ]
        delegate: RowLayout {
            id: row
            required property var modelData
            objectName: "effects." + modelData.member
            readonly property real current: Number(Vesk[modelData.member])
            Layout.fillWidth: true
            spacing: 10
            RowLabel { text: row.modelData.label; boxWidth: 52 }
            Slider {
                id: slider
                objectName: "effects." + row.modelData.member + ".slider"
                Layout.fillWidth: true
                from: 0
                to: row.modelData.to
                stepSize: row.modelData.step
                snapMode: Slider.SnapAlways
                live: true
                onMoved: Vesk[row.modelData.member] = value
                Accessible.name: row.modelData.label
                Binding on value {
                    value: row.current
                    when: !slider.pressed
                    restoreMode: Binding.RestoreNone
                }
            }
            Text {
                objectName: "effects." + row.modelData.member + ".text"
                Layout.preferredWidth: 44
                Layout.maximumWidth: 44
                text: Tolv.formatParam(row.current, Tolv.Percent)
                textFormat: Text.PlainText
                font.pointSize: Theme.pt(10)
                color: Theme.dim
                horizontalAlignment: Text.AlignRight
                maximumLineCount: 1
            }
        }
    }
}
