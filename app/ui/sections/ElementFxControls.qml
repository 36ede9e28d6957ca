import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// The effects of one layer: flips, feathering, the tint swatches and
// strength, and the drop shadow with its colour, offsets, blur and opacity.
// `record` decides what is shown; every edit goes to the layer with `layerId`
// and through the model's effect debounce.
ColumnLayout {
    id: fx
    property var record: ({})
    property string layerId: ""
    readonly property var tintColors: ["#FF3B7A", "#FF3B30", "#FF8A2E", "#FFD60A", "#34C759",
                                       "#32ADE6", "#007AFF", "#AF52DE", "#FFFFFF", "#000000"]
    readonly property var shadowColors: [["黑", "#000000"], ["白", "#FFFFFF"], ["灰", "#8A8A8A"],
                                         ["暖", "#FFB070"], ["蓝", "#4A90FF"]]
    readonly property bool shadowOn: record.shadowOn === true

    function number(member) {
        const v = Number(fx.record[member])
        return isFinite(v) ? v : 0
    }

    objectName: "layerFx"
    Layout.fillWidth: true
    spacing: 4

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        TolvButton {
            objectName: "fx.flipH"
            text: fx.record.flipH === true ? "翻转 H · 开" : "翻转 H"
            primary: fx.record.flipH === true
            onClicked: Vesk.toggleElementFlip(fx.layerId, false)
        }
        TolvButton {
            objectName: "fx.flipV"
            text: fx.record.flipV === true ? "翻转 V · 开" : "翻转 V"
            primary: fx.record.flipV === true
            onClicked: Vesk.toggleElementFlip(fx.layerId, true)
        }
    }

    ParamRow {
        objectName: "fx.smooth"
        label: "平滑羽化"
        from: 0; to: 10
        format: Tolv.Plain
        value: fx.number("smooth")
        onMoved: v => Vesk.setElementValue(fx.layerId, "smooth", v)
    }

    Row {
        objectName: "fx.swatches"
        spacing: 4
        Repeater {
            model: fx.tintColors.length
            delegate: Button {
                id: swatch
                required property int index
                readonly property string hex: fx.tintColors[index]
                readonly property bool active: fx.number("colorize") > 0 && String(fx.record.colorizeHex) === hex
                objectName: "fx.swatch." + index
                width: 18
                height: 18
                padding: 0
                leftInset: 0; rightInset: 0; topInset: 0; bottomInset: 0
                hoverEnabled: true
                opacity: down ? 0.75 : 1
                contentItem: Item {}
                background: Rectangle {
                    objectName: "swatchFace"
                    color: Tolv.colorFromHex(swatch.hex)
                    border.width: 2
                    border.color: swatch.active ? Theme.fg : Theme.hair
                }
                onClicked: Vesk.setElementTint(fx.layerId, swatch.hex)
                Accessible.role: Accessible.Button
                Accessible.name: "染色 " + hex
                ToolTip {
                    id: tip
                    visible: swatch.hovered
                    delay: 600
                    text: "染色"
                    contentItem: Text {
                        text: tip.text
                        textFormat: Text.PlainText
                        font.pointSize: Theme.pt(9)
                        color: Theme.fg
                    }
                    background: Rectangle {
                        color: Theme.panel
                        border.width: 1
                        border.color: Theme.hair
                    }
                }
            }
        }
    }

    ParamRow {
        objectName: "fx.colorize"
        label: "染色 COLOR"
        from: 0; to: 1
        format: Tolv.Percent
        value: fx.number("colorize")
        onMoved: v => Vesk.setElementValue(fx.layerId, "colorize", v)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        TolvButton {
            objectName: "fx.shadow"
            text: fx.shadowOn ? "阴影 · 开" : "阴影 · 关"
            primary: fx.shadowOn
            // Room for its label beside the five colours.
            Layout.preferredWidth: fx.shadowOn ? 2 : 1
            onClicked: Vesk.toggleElementShadow(fx.layerId)
        }
        Repeater {
            model: fx.shadowOn ? fx.shadowColors.length : 0
            delegate: TolvButton {
                required property int index
                objectName: "fx.shadowColor." + index
                text: fx.shadowColors[index][0]
                leftPadding: 2
                rightPadding: 2
                primary: String(fx.record.shadowHex) === fx.shadowColors[index][1]
                onClicked: Vesk.setElementShadowHex(fx.layerId, fx.shadowColors[index][1])
            }
        }
    }

    Repeater {
        model: fx.shadowOn ? [
            { label: "偏移 X", member: "shadowDx", from: -30, to: 30, format: Tolv.Signed },
            { label: "偏移 Y", member: "shadowDy", from: -30, to: 30, format: Tolv.Signed },
            { label: "模糊", member: "shadowBlur", from: 0, to: 24, format: Tolv.Plain },
            { label: "不透明", member: "shadowOpacity", from: 0, to: 1, format: Tolv.Percent }
        ] : []
        delegate: ParamRow {
            required property var modelData
            objectName: "fx." + modelData.member
            label: modelData.label
            from: modelData.from
            to: modelData.to
            format: modelData.format
            value: fx.number(modelData.member)
            onMoved: v => Vesk.setElementValue(fx.layerId, modelData.member, v)
        }
    }
}
