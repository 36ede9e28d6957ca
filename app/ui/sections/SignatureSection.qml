import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// SIGNATURE: the logo strip (no logo, then the manifest's logos), the two
// built-in marks, logo files, the ink and outline of a logo, its placement,
// size and weight, and the mark's opacity. Every control writes a model
// property or calls a model operation on the user's action.
SectionBody {
    id: body
    readonly property var manifest: Vesk.signatureManifest
    readonly property bool hasManifest: manifest !== undefined && manifest !== null
    readonly property var assets: hasManifest ? manifest.signatures : []
    readonly property bool hasSelection: Vesk.selectedSignatureID !== undefined && Vesk.selectedSignatureID !== null
    readonly property string mode: Vesk.signatureMode
    readonly property bool noLogoLit: !hasSelection && mode === "NONE"
    readonly property bool hasRecipe: Vesk.activeRecipe !== undefined && Vesk.activeRecipe !== null
    readonly property var inkLabels: ["WHITE", "BLACK", "AUTO", "ADAPT"]

    component RowLabel: Text {
        Layout.preferredWidth: 48
        Layout.maximumWidth: 48
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(8)
        font.letterSpacing: 0.8
        color: Theme.dim
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    component Note: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(7.5)
        color: Theme.dim
    }

    TolvStrip {
        objectName: "signature.strip"
        Layout.fillWidth: true
        spacing: 6

        Button {
            id: noLogo
            objectName: "signature.noLogo"
            padding: 0
            leftInset: 0; rightInset: 0; topInset: 0; bottomInset: 0
            opacity: down ? 0.75 : 1
            text: "NO LOGO"
            onClicked: Vesk.clearSignatureSelection()
            background: Item {}
            contentItem: Column {
                padding: 4
                spacing: 3
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 74
                    height: 46
                    color: Qt.rgba(0.1, 0.1, 0.095, 1)
                    Text {
                        anchors.centerIn: parent
                        text: "NONE"
                        textFormat: Text.PlainText
                        font.pointSize: Theme.pt(8)
                        font.weight: Font.Medium
                        color: Theme.dim
                    }
                    Rectangle {
                        objectName: "tileStroke"
                        anchors.fill: parent
                        color: "transparent"
                        border.width: body.noLogoLit ? 2 : 1
                        border.color: body.noLogoLit ? Theme.fg : Theme.hair
                    }
                }
                Text {
                    width: 78
                    text: "NO LOGO"
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(7)
                    color: Theme.dim
                    horizontalAlignment: Text.AlignHCenter
                    maximumLineCount: 1
                }
            }
            Accessible.role: Accessible.Button
            Accessible.name: text
        }
        Repeater {
            model: body.assets
            delegate: SignatureTile {
                required property var modelData
                asset: modelData
            }
        }
    }

    Note {
        objectName: "signature.logosNote"
        text: "BUILT-IN LOGOS · tap a tile to place it on the photo (Add logo… imports your own)"
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        SegButton {
            objectName: "signature.rown"
            // Natural widths first; the rest is shared.
            Layout.preferredWidth: implicitWidth
            text: "ROWN"
            on: body.mode === "ROWN"
            onClicked: Vesk.signatureMode = "ROWN"
        }
        SegButton {
            objectName: "signature.white"
            Layout.preferredWidth: implicitWidth
            text: "WHITE"
            on: body.mode === "WHITE"
            onClicked: Vesk.signatureMode = "WHITE"
        }
        TolvButton {
            objectName: "signature.customFile"
            Layout.preferredWidth: implicitWidth
            Layout.minimumWidth: implicitWidth
            text: "Custom file…"
            onClicked: Vesk.chooseCustomSignature()
        }
        TolvButton {
            objectName: "signature.addLogo"
            Layout.preferredWidth: implicitWidth
            Layout.minimumWidth: implicitWidth
            text: "Add logo…"
            onClicked: Vesk.addLogoFile()
        }
    }

    RowLayout {
        objectName: "signature.inkRow"
        Layout.fillWidth: true
        spacing: 6
        RowLabel { text: "INK" }
        Seg {
            objectName: "signature.ink"
            options: body.inkLabels.map(l => ({ title: l, on: String(Vesk.signInk).toUpperCase() === l }))
            onPicked: i => Vesk.signInk = body.inkLabels[i]
        }
    }

    RowLayout {
        objectName: "signature.outlineRow"
        Layout.fillWidth: true
        spacing: 6
        RowLabel { text: "OUTLINE" }
        Slider {
            id: outline
            objectName: "signature.outline"
            Layout.fillWidth: true
            from: 0
            to: 8
            stepSize: 0.5
            snapMode: Slider.SnapAlways
            live: true
            onMoved: Vesk.signOutline = value
            Accessible.name: "OUTLINE"
            Binding on value {
                value: Vesk.signOutline
                when: !outline.pressed
                restoreMode: Binding.RestoreNone
            }
        }
        Text {
            objectName: "signature.outlineText"
            Layout.preferredWidth: 34
            Layout.maximumWidth: 34
            text: Vesk.outlineText(Vesk.signOutline)
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(8)
            color: Theme.dim
            horizontalAlignment: Text.AlignRight
            maximumLineCount: 1
        }
    }

    Note {
        objectName: "signature.inkNote"
        text: "INK WHITE/BLACK fixed · AUTO picks black or white from the area behind the logo · ADAPT chooses per region; OUTLINE adds an inverted stroke (saved between launches)."
    }

    RowLayout {
        objectName: "signature.placeRow"
        visible: body.hasSelection
        Layout.fillWidth: true
        spacing: 6
        RowLabel { text: "PLACE" }
        Seg {
            objectName: "signature.place"
            options: (body.hasManifest ? body.manifest.placements : [])
                     .map(p => ({ title: String(p.name), on: String(p.id) === Vesk.signPlacementID }))
            onPicked: i => {
                const m = Vesk.signatureManifest
                if (m && i >= 0 && i < m.placements.length) Vesk.setSignPlacement(m.placements[i].id)
            }
        }
    }
    RowLayout {
        objectName: "signature.sizeRow"
        visible: body.hasSelection
        Layout.fillWidth: true
        spacing: 6
        RowLabel { text: "SIZE" }
        Seg {
            objectName: "signature.size"
            options: (body.hasManifest ? body.manifest.sizes : [])
                     .map(s => ({ title: String(s.name), on: String(s.id) === Vesk.signSizeID }))
            onPicked: i => {
                const m = Vesk.signatureManifest
                if (m && i >= 0 && i < m.sizes.length) Vesk.setSignSize(m.sizes[i].id)
            }
        }
    }
    ParamRow {
        objectName: "signature.weight"
        visible: body.hasSelection
        label: "WEIGHT"
        from: -1; to: 1
        format: Tolv.Signed
        value: Vesk.signWeight
        onMoved: v => Vesk.signWeight = v
    }
    ParamRow {
        objectName: "signature.opacity"
        label: "OPACITY"
        from: 0; to: 1
        format: Tolv.Percent
        value: Vesk.signOpacity
        onMoved: v => Vesk.signOpacity = v
    }

    Text {
        objectName: "signature.presetNote"
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(8)
        color: Theme.dim
        text: body.hasSelection ? "Fixed placement / size; WEIGHT thickens or thins the line."
                                : "Pick a built-in mark or the wordmark; placement and size are fixed presets."
    }
    Text {
        objectName: "signature.recipeNote"
        visible: !body.hasRecipe
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pointSize: Theme.pt(9)
        color: Theme.dim
        text: "Signature is composited by the project renderer; apply a recipe to preview it."
    }
}
