import QtQuick
import QtQuick.Layouts
import VeskTolv

// SOURCE: open a photo, the sample, a LUT or a passport; the look and
// passport lines; the built-in passports as cards.
SectionBody {
    id: body

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton { objectName: "source.openPhoto"; text: "Open photo"; onClicked: Vesk.openPhoto() }
        TolvButton { objectName: "source.sample"; text: "Sample"; onClicked: Vesk.loadSample() }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton { objectName: "source.importLut"; text: "Import LUT…"; onClicked: Vesk.openLook() }
        TolvButton { objectName: "source.importPassport"; text: "Import .passport…"; onClicked: Vesk.openPassport() }
    }
    Text {
        objectName: "source.lookLine"
        Layout.fillWidth: true
        text: Vesk.lookLine
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(10)
        color: Theme.dim
    }
    Text {
        objectName: "source.passportLine"
        Layout.fillWidth: true
        text: Vesk.passportLine
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(10)
        color: Theme.dim
    }
    Text {
        objectName: "source.passportCaption"
        visible: passports.count > 0
        text: "BUILT-IN PASSPORTS · tap to open"
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(8)
        font.letterSpacing: 1
        color: Theme.dim
    }
    ColumnLayout {
        visible: passports.count > 0
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            id: passports
            model: Vesk.builtinPassports
            delegate: Rectangle {
                id: card
                required property var model
                readonly property string passportId: model.id
                readonly property string name: model.name
                readonly property var note: model.note
                readonly property bool hasNote: note !== undefined && note !== null
                objectName: "passport." + passportId
                Layout.fillWidth: true
                implicitHeight: cardText.implicitHeight + 10
                color: Theme.panel
                border.width: 1
                border.color: Theme.hair
                opacity: cardArea.pressed ? 0.75 : 1
                Accessible.role: Accessible.Button
                Accessible.name: name
                Accessible.description: hasNote ? String(note) : ""
                Accessible.onPressAction: Vesk.openBuiltinPassportById(card.passportId)
                ColumnLayout {
                    id: cardText
                    x: 8
                    y: 5
                    width: card.width - 16
                    spacing: 1
                    Text {
                        Layout.fillWidth: true
                        text: card.name
                        textFormat: Text.PlainText
                        font.pointSize: Theme.pt(9)
                        font.weight: Font.Medium
                        color: Theme.fg
                        elide: Text.ElideRight
                    }
                    Text {
                        visible: card.hasNote
                        Layout.fillWidth: true
                        text: card.hasNote ? String(card.note) : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pointSize: Theme.pt(7.5)
                        color: Theme.dim
                    }
                }
                MouseArea {
                    id: cardArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Vesk.openBuiltinPassportById(card.passportId)
                }
            }
        }
    }
}
