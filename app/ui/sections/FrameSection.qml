import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// FRAME: the plain composite's frame (none, border or aspect ratio), its
// colour, the border width by slider or typed value, the ratio and zoom.
// Every control writes the model on the user's action; the property
// setters rebuild the composite.
SectionBody {
    id: body
    readonly property var modes: ["NONE", "BORDER", "RATIO"]
    readonly property var colors: ["WHITE", "BLACK"]
    readonly property var ratios: ["1:1", "4:5", "9:16", "3:2", "16:9", "2:3"]

    function options(list, current) {
        return list.map(raw => ({ title: raw, on: raw === current }))
    }

    Seg {
        objectName: "frame.mode"
        options: body.options(body.modes, Vesk.frameMode)
        onPicked: index => Vesk.frameMode = body.modes[index]
    }

    RowLayout {
        objectName: "frame.colorRow"
        visible: Vesk.frameMode !== "NONE"
        Layout.fillWidth: true
        spacing: 8
        RowLabel { text: "COLOR" }
        Seg {
            objectName: "frame.color"
            options: body.options(body.colors, Vesk.frameColor)
            onPicked: index => Vesk.frameColor = body.colors[index]
        }
    }

    // Border controls: unit, then the width by slider and by text.
    ColumnLayout {
        objectName: "frame.border"
        visible: Vesk.frameMode === "BORDER"
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLabel { text: "BORDER" }
            Seg {
                objectName: "frame.borderUnit"
                Layout.fillWidth: false
                Layout.preferredWidth: 96
                options: [{ title: "%", on: !Vesk.borderUsePx }, { title: "PX", on: Vesk.borderUsePx }]
                onPicked: index => Vesk.setBorderUnit(index === 1)
            }
            Item { Layout.fillWidth: true }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Slider {
                id: borderSlider
                objectName: "frame.borderSlider"
                Layout.fillWidth: true
                from: Vesk.borderUsePx ? 8 : 2
                to: Vesk.borderUsePx ? 400 : 20
                stepSize: 1
                snapMode: Slider.SnapAlways
                live: true
                onMoved: Vesk.setBorderFromSlider(value)
                Accessible.name: "BORDER"
                Binding on value {
                    value: Vesk.borderUsePx ? Vesk.borderPx : Vesk.borderPct
                    when: !borderSlider.pressed
                    restoreMode: Binding.RestoreNone
                }
            }
            TextField {
                id: borderField
                objectName: "frame.borderText"
                Layout.preferredWidth: 54
                Layout.maximumWidth: 54
                text: Vesk.borderText
                placeholderText: ""
                horizontalAlignment: TextInput.AlignRight
                topPadding: 5
                bottomPadding: 5
                leftPadding: 6
                rightPadding: 6
                color: Theme.fg
                selectionColor: Theme.dim
                selectedTextColor: Theme.bg
                font.pointSize: Theme.pt(10)
                background: Rectangle { color: Theme.panel }
                onTextEdited: Vesk.setBorderText(text)
                onAccepted: Vesk.normalizeBorderText()
                Accessible.name: "BORDER width"
            }
        }
    }

    // Ratio controls: the aspect ratio and the zoom inside it.
    ColumnLayout {
        objectName: "frame.ratioControls"
        visible: Vesk.frameMode === "RATIO"
        Layout.fillWidth: true
        spacing: 8
        Seg {
            objectName: "frame.ratio"
            options: body.options(body.ratios, Vesk.ratio)
            onPicked: index => Vesk.ratio = body.ratios[index]
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            RowLabel { text: "ZOOM" }
            Slider {
                id: zoomSlider
                objectName: "frame.zoom"
                Layout.fillWidth: true
                from: 1
                to: 3
                stepSize: 0.01
                snapMode: Slider.SnapAlways
                live: true
                onMoved: Vesk.zoom = value
                Accessible.name: "ZOOM"
                Binding on value {
                    value: Vesk.zoom
                    when: !zoomSlider.pressed
                    restoreMode: Binding.RestoreNone
                }
            }
            Text {
                objectName: "frame.zoomText"
                Layout.preferredWidth: 48
                Layout.maximumWidth: 48
                text: Tolv.formatParam(Vesk.zoom, Tolv.Plain) + "×"
                textFormat: Text.PlainText
                font.pointSize: Theme.pt(10)
                color: Theme.dim
                horizontalAlignment: Text.AlignRight
                maximumLineCount: 1
            }
        }
    }

    SectionNote {
        objectName: "frame.note"
        baseSize: 9
        text: "Frame applies to the single-photo path, not the 820 recipe canvas."
    }
}
