import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// MY MATERIALS: import and refresh, then the user's files newest first as
// tiles (BASE without a recipe, ＋ with one), each with a delete item in
// its context menu; the note when there are none.
SectionBody {
    id: body
    readonly property bool hasRecipe: Vesk.activeRecipe !== undefined && Vesk.activeRecipe !== null

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        TolvButton {
            objectName: "myMaterials.import"
            text: "导入素材…"
            onClicked: Vesk.importUserMaterials()
        }
        TolvButton {
            objectName: "myMaterials.refresh"
            text: "刷新"
            Layout.fillWidth: false
            Layout.preferredWidth: 56
            onClicked: Vesk.loadUserMaterials()
        }
    }
    TolvStrip {
        objectName: "myMaterials.strip"
        visible: userTiles.count > 0
        Layout.fillWidth: true
        Repeater {
            id: userTiles
            model: Vesk.userMaterials
            delegate: MaterialTile {
                id: userTile
                required property var model
                readonly property string materialId: model.id
                objectName: "userTile." + materialId
                name: model.name
                // Looked at again whenever the list is published.
                source: { Vesk.userMaterials; return Vesk.userMaterialThumbUrl(materialId) }
                badge: body.hasRecipe ? "＋" : "BASE"
                badgeSize: 7
                onTapped: Vesk.useUserMaterialById(materialId)
                onMenuRequested: (x, y) => menu.popup(userTile, x, y)
                Menu {
                    id: menu
                    objectName: "userTile.menu"
                    MenuItem {
                        objectName: "userTile.delete"
                        text: "删除素材"
                        onTriggered: Vesk.deleteUserMaterialById(userTile.materialId)
                    }
                }
            }
        }
    }
    Text {
        objectName: "myMaterials.note"
        visible: userTiles.count === 0
        Layout.fillWidth: true
        text: "还没有我的素材。导入 PNG/JPG 后保存在 Application Support/VESK RASK/materials/；有手法时点图加入分层，无手法时设为主图。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(8)
        color: Theme.dim
    }
}
