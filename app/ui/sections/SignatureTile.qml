import QtQuick
import QtQuick.Controls
import VeskTolv

// One logo of the signatures manifest: its thumbnail on the dark tile
// colour (or "LOGO" while it has none) over its name. Selected while the
// model's selected signature is this asset; a tap selects it.
Button {
    id: tile
    property var asset: ({})
    readonly property string assetId: String(asset.id)
    readonly property bool selected: Vesk.selectedSignatureID !== undefined && Vesk.selectedSignatureID !== null
                                     && String(Vesk.selectedSignatureID) === assetId
    readonly property string thumb: {
        const url = Vesk.signatureThumbs[assetId]
        return url === undefined || url === null ? "" : String(url)
    }

    objectName: "signatureTile." + assetId
    padding: 0
    leftInset: 0; rightInset: 0; topInset: 0; bottomInset: 0
    hoverEnabled: true
    opacity: down ? 0.75 : 1
    text: String(asset.name)
    onClicked: Vesk.selectSignature(assetId)

    background: Rectangle {
        color: tile.selected ? Theme.panel : "transparent"
        border.width: tile.selected ? 1 : 0
        border.color: Theme.fg
    }
    contentItem: Column {
        padding: 4
        spacing: 3
        Rectangle {
            id: box
            objectName: "tileBox"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 74
            height: 46
            color: Qt.rgba(0.1, 0.1, 0.095, 1)
            Image {
                objectName: "tileImage"
                anchors.fill: parent
                anchors.margins: 5
                visible: tile.thumb !== ""
                source: tile.thumb
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                asynchronous: false
            }
            Text {
                objectName: "tileNoThumb"
                anchors.centerIn: parent
                visible: tile.thumb === ""
                text: "LOGO"
                textFormat: Text.PlainText
                font.pointSize: Theme.pt(7)
                color: Theme.dim
            }
            Rectangle {
                objectName: "tileStroke"
                anchors.fill: parent
                color: "transparent"
                border.width: tile.selected ? 2 : 1
                border.color: tile.selected ? Theme.fg : Theme.hair
            }
        }
        Text {
            objectName: "tileCaption"
            width: 78
            text: tile.text
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(7)
            font.weight: tile.selected ? Font.DemiBold : Font.Normal
            color: tile.selected ? Theme.fg : Theme.dim
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: text

    ToolTip {
        id: tip
        visible: tile.hovered
        delay: 600
        text: tile.text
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
