import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// One layer of the element stack: name (select), blend menu and remove;
// hide, solo, duplicate and move; the placement sliders and the layer's
// effects. Everything is written to the layer with this block's id, found
// when the value is written.
ColumnLayout {
    id: block
    required property var model
    required property int index
    readonly property string layerId: String(model.id)
    readonly property bool soloed: Vesk.soloElementID === layerId
    readonly property bool selected: Vesk.selectedElementID === layerId
    readonly property var blendNames: ["source-over", "screen", "overlay", "soft-light",
                                       "multiply", "lighten", "color-dodge", "difference"]

    objectName: "layerBlock." + index
    Layout.fillWidth: true
    Layout.topMargin: 3
    Layout.bottomMargin: 3
    spacing: 4

    RowLayout {
        id: headerRow
        Layout.fillWidth: true
        spacing: 6

        Item {
            id: nameButton
            objectName: "layerName"
            // Its natural width, within what the menu and × leave.
            Layout.preferredWidth: Math.max(0, Math.min(nameText.implicitWidth, headerRow.width - 96 - 34 - 3 * 6))
            implicitWidth: nameText.implicitWidth
            implicitHeight: nameText.implicitHeight + 4
            opacity: nameArea.pressed ? 0.75 : 1
            Accessible.role: Accessible.Button
            Accessible.name: nameText.text
            Accessible.onPressAction: Vesk.selectElement(block.layerId)
            Text {
                id: nameText
                objectName: "layerNameText"
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                text: String(block.model.name)
                      + (block.model.visible ? "" : " · 已隐藏")
                      + (block.soloed ? " · 单看中" : "")
                      + (block.selected ? " · 已选" : "")
                textFormat: Text.PlainText
                font.pointSize: Theme.pt(9)
                font.weight: Font.Medium
                color: Theme.fg
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            MouseArea {
                id: nameArea
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Vesk.selectElement(block.layerId)
            }
        }
        Item { Layout.fillWidth: true }

        Item {
            Layout.preferredWidth: 96
            Layout.maximumWidth: 96
            implicitHeight: blendFace.implicitHeight
            Rectangle {
                id: blendFace
                objectName: "blendFace"
                anchors.centerIn: parent
                implicitWidth: Math.min(96, blendText.implicitWidth + 12)
                implicitHeight: blendText.implicitHeight + 6
                width: implicitWidth
                height: implicitHeight
                color: Theme.panel
                border.width: 1
                border.color: Theme.hair
                opacity: blendArea.pressed ? 0.75 : 1
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "Blend " + blendText.text
                Accessible.onPressAction: blendMenu.popup(blendFace, 0, blendFace.height)
                Text {
                    id: blendText
                    objectName: "blendFaceText"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, 84)
                    text: String(block.model.blend).toUpperCase()
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(8)
                    font.weight: Font.Medium
                    color: Theme.fg
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                MouseArea {
                    id: blendArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: blendMenu.popup(blendFace, 0, blendFace.height)
                }
                Menu {
                    id: blendMenu
                    objectName: "blendMenu"
                    Repeater {
                        model: block.blendNames.length
                        MenuItem {
                            required property int index
                            objectName: "blend." + block.blendNames[index]
                            text: block.blendNames[index].toUpperCase()
                            contentItem: Text {
                                leftPadding: 4
                                text: parent.text
                                textFormat: Text.PlainText
                                font.pointSize: Theme.pt(8)
                                font.weight: Font.Medium
                                color: Theme.fg
                                verticalAlignment: Text.AlignVCenter
                            }
                            onTriggered: Vesk.setElementValue(block.layerId, "blend", block.blendNames[index])
                        }
                    }
                }
            }
        }
        TolvButton {
            objectName: "layerRemove"
            text: "×"
            Layout.fillWidth: false
            Layout.preferredWidth: 34
            leftPadding: 0
            rightPadding: 0
            onClicked: Vesk.removeElement(block.layerId)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        TolvButton {
            objectName: "layerVisible"
            text: block.model.visible ? "隐" : "显"
            onClicked: Vesk.toggleElementVisible(block.layerId)
        }
        TolvButton {
            objectName: "layerSolo"
            text: block.soloed ? "还原" : "单看"
            primary: block.soloed
            onClicked: Vesk.toggleSoloElement(block.layerId)
        }
        TolvButton {
            objectName: "layerDuplicate"
            text: "复制"
            onClicked: Vesk.duplicateElement(block.layerId)
        }
        TolvButton {
            objectName: "layerUp"
            text: "↑"
            Layout.fillWidth: false
            Layout.preferredWidth: 30
            leftPadding: 0
            rightPadding: 0
            onClicked: Vesk.moveElement(block.layerId, -1)
        }
        TolvButton {
            objectName: "layerDown"
            text: "↓"
            Layout.fillWidth: false
            Layout.preferredWidth: 30
            leftPadding: 0
            rightPadding: 0
            onClicked: Vesk.moveElement(block.layerId, 1)
        }
    }

    Repeater {
        model: [
            { label: "OPACITY", member: "opacity", from: 0, to: 1, format: Tolv.Percent },
            { label: "SCALE", member: "scale", from: 0.05, to: 2.5, format: Tolv.Plain },
            { label: "X", member: "x", from: -1, to: 1, format: Tolv.Signed },
            { label: "Y", member: "y", from: -1, to: 1, format: Tolv.Signed },
            { label: "ROT", member: "rot", from: -180, to: 180, format: Tolv.Signed }
        ]
        delegate: ParamRow {
            required property var modelData
            objectName: "layer." + modelData.member
            label: modelData.label
            from: modelData.from
            to: modelData.to
            format: modelData.format
            value: Number(block.model[modelData.member])
            onMoved: v => Vesk.setElementValue(block.layerId, modelData.member, v)
        }
    }

    ElementFxControls {
        record: block.model
        layerId: block.layerId
    }
}
