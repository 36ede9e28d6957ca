import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// SETTINGS: the interface theme and text scale, both kept between launches
// by the model.
SectionBody {
    id: body
    readonly property bool white: Vesk.isWhiteTheme

    // The scale as a whole percentage, halves away from zero.
    function percent(scale) {
        const v = scale * 100
        if (!isFinite(v)) return "–%"
        return (v < 0 ? -Math.round(-v) : Math.round(v)).toFixed(0) + "%"
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        RowLabel { text: "BACKGROUND"; baseSize: 8; boxWidth: 76 }
        Seg {
            objectName: "settings.theme"
            options: [{ title: "BLACK", on: !body.white }, { title: "WHITE", on: body.white }]
            onPicked: index => Vesk.setTheme(index === 0 ? "BLACK" : "WHITE")
        }
        TolvButton {
            objectName: "settings.toggleTheme"
            Layout.fillWidth: false
            Layout.preferredWidth: implicitWidth
            text: body.white ? "→ BLACK" : "→ WHITE"
            onClicked: Vesk.toggleTheme()
        }
    }
    SectionNote {
        text: "WHITE switches the whole tolv to a white background with dark ink (one click in the header ◐ button too). Saved between launches."
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton { objectName: "settings.smaller"; text: "A−"; onClicked: Vesk.bumpUIScale(-0.08) }
        Text {
            objectName: "settings.scaleText"
            Layout.preferredWidth: 54
            Layout.maximumWidth: 54
            text: body.percent(Vesk.uiScale)
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(11)
            font.weight: Font.Medium
            color: Theme.fg
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            maximumLineCount: 1
        }
        TolvButton { objectName: "settings.larger"; text: "A+"; onClicked: Vesk.bumpUIScale(0.08) }
        TolvButton { objectName: "settings.resetScale"; text: "Reset"; onClicked: Vesk.resetUIScale() }
    }
    Slider {
        id: scaleSlider
        objectName: "settings.scale"
        Layout.fillWidth: true
        from: 0.85
        to: 1.8
        stepSize: 0.01
        snapMode: Slider.SnapAlways
        live: true
        onMoved: Vesk.uiScale = value
        Accessible.name: "Text size"
        Binding on value {
            value: Vesk.uiScale
            when: !scaleSlider.pressed
            restoreMode: Binding.RestoreNone
        }
    }
    SectionNote {
        text: "Text size is saved between launches. Reset returns to 118%."
    }
}
