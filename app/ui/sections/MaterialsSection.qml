import QtQuick
import QtQuick.Layouts
import VeskTolv

// MATERIALS: the note, then per category with items its caption and a
// strip of tiles. The category's kind decides the caption, the badge and
// what a tap does.
SectionBody {
    id: body

    Text {
        objectName: "materials.note"
        Layout.fillWidth: true
        text: Vesk.materialNote
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(8)
        color: Theme.dim
    }
    Repeater {
        model: Vesk.materialCategories
        delegate: ColumnLayout {
            id: block
            required property var model
            readonly property string categoryId: model.id
            readonly property string categoryName: model.name
            readonly property bool photo: model.kind === "photo"
            readonly property var items: { Vesk.materialItems; return Vesk.materialItemsOf(categoryId) }
            objectName: "materials.category." + categoryId
            visible: items.length > 0
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "caption"
                Layout.fillWidth: true
                text: block.categoryName + " · tap to " + (block.photo ? "load as base" : "add layer")
                textFormat: Text.PlainText
                font.pointSize: Theme.pt(8)
                font.letterSpacing: 0.8
                color: Theme.dim
                elide: Text.ElideRight
            }
            TolvStrip {
                objectName: "strip"
                Layout.fillWidth: true
                Repeater {
                    model: block.items.length
                    delegate: MaterialTile {
                        required property int index
                        readonly property var item: block.items[index]
                        objectName: "tile." + item.id
                        name: item.name
                        source: Vesk.materialThumbs[item.id] !== undefined ? Vesk.materialThumbs[item.id] : ""
                        badge: block.photo ? "" : "＋"
                        badgeSize: 10
                        onTapped: {
                            if (block.photo) Vesk.useMaterialPhotoById(item.id)
                            else Vesk.addMaterialLayerById(item.id)
                        }
                    }
                }
            }
        }
    }
}
