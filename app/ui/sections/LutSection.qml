import QtQuick
import QtQuick.Layouts
import VeskTolv

// LUT: the look line, one row per look brand, and the demo, import and
// clear commands.
SectionBody {
    id: body
    readonly property var brands: Vesk.lookManifest ? Vesk.lookManifest.brands : []

    Text {
        objectName: "lut.lookLine"
        Layout.fillWidth: true
        text: Vesk.lookLine
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(9)
        color: Theme.dim
    }
    Repeater {
        model: body.brands.length
        delegate: LookBrandRow {
            required property int index
            brand: body.brands[index]
            objectName: "brand." + brand.id
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton { objectName: "lut.demo"; text: "Demo LUT"; onClicked: Vesk.demoLook() }
        TolvButton { objectName: "lut.import"; text: "Import .cube…"; onClicked: Vesk.openLook() }
        TolvButton { objectName: "lut.clear"; text: "Clear"; onClicked: Vesk.clearLook() }
    }
}
