import QtQuick
import QtQuick.Layouts
import VeskTolv

// PARAMETERS: the eleven global sliders of the active recipe, one block per
// overlay pass, reset and variants, and the variant strip. Sliders write on
// the user's moves only; the model stores and schedules the render.
SectionBody {
    id: body
    readonly property var p: Vesk.params
    // Blocks follow the number of overlays, not the list: a republished
    // list with the same count keeps every block (and a held slider).
    readonly property int overlayCount: p && p.overlays ? p.overlays.length : 0

    Repeater {
        model: [
            { label: "EXPOSURE", member: "exposure", from: -1, to: 1, format: Tolv.Signed },
            { label: "CONTRAST", member: "contrast", from: -0.5, to: 1, format: Tolv.Signed },
            { label: "SATURATION", member: "saturation", from: 0, to: 2, format: Tolv.Plain },
            { label: "TEMP", member: "temp", from: -0.5, to: 0.5, format: Tolv.Signed },
            { label: "TINT", member: "tint", from: -0.5, to: 0.5, format: Tolv.Signed },
            { label: "HIGHLIGHT", member: "highlights", from: -1, to: 1, format: Tolv.Signed },
            { label: "SHADOW", member: "shadows", from: -1, to: 1, format: Tolv.Signed },
            { label: "", member: "amount", from: 0, to: 1, format: Tolv.Percent },
            { label: "GRAIN", member: "grain", from: 0, to: 1, format: Tolv.Percent },
            { label: "VIGNETTE", member: "vignette", from: 0, to: 1, format: Tolv.Percent },
            { label: "LETTERBOX", member: "letterbox", from: 0, to: 0.3, format: Tolv.Percent }
        ]
        delegate: ParamRow {
            required property var modelData
            objectName: "param." + modelData.member
            label: modelData.member === "amount" ? "FILTER · " + String(body.p.filter).toUpperCase() : modelData.label
            from: modelData.from
            to: modelData.to
            format: modelData.format
            value: Number(body.p[modelData.member])
            onMoved: v => Vesk.setParam(modelData.member, v)
        }
    }
    Repeater {
        model: body.overlayCount
        delegate: OverlayBlock {
            required property int index
            objectName: "overlay." + index
            overlayIndex: index
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton { objectName: "params.reset"; text: "Reset params"; onClicked: Vesk.resetRecipeParams() }
        TolvButton { objectName: "params.variants6"; text: "6 variants"; onClicked: Vesk.makeVariants(6) }
        TolvButton {
            objectName: "params.variants8"
            text: "8"
            Layout.fillWidth: false
            Layout.preferredWidth: 44
            onClicked: Vesk.makeVariants(8)
        }
    }
    TolvStrip {
        objectName: "params.variantStrip"
        visible: variantTiles.count > 0
        Layout.fillWidth: true
        spacing: 6
        Repeater {
            id: variantTiles
            model: Vesk.variants
            delegate: Item {
                id: tile
                required property var model
                readonly property int variantId: model.id
                objectName: "variant." + variantId
                width: 86
                height: 86
                clip: true
                opacity: area.pressed ? 0.75 : 1
                Accessible.role: Accessible.Button
                Accessible.name: "Variant " + (variantId + 1)
                Accessible.onPressAction: Vesk.applyVariantById(variantId)
                Image {
                    anchors.fill: parent
                    source: tile.model.image
                    sourceSize: Qt.size(172, 172)
                    fillMode: Image.PreserveAspectCrop
                    smooth: true
                    asynchronous: false
                }
                Rectangle {
                    anchors.fill: parent
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.hair
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Vesk.applyVariantById(tile.variantId)
                }
            }
        }
    }
}
