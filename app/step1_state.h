// The step-1 controller's state as the windows, the job and the tests read it: the listed
// photos and their records, the reference the photos of a set share (size, samples, bits,
// profile and metadata blocks, as probed), the thumbnails' size and the current image (the
// thumbnails', the preview's or the full size, as the job goes on). ImageSelectionController
// keeps it up to date; the members keep the names the rest of its code knows them by.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

/// One listed photo: everything the list keeps of it. A photo is listed with its record made
/// whole, and a batch joins the list only when every one of its records is.
struct SourcePhoto {
    QString path;
    int checkbox = 1;      ///< the state of its box: 1 takes part, 0 left out
    QByteArray thumbnail;  ///< wThumbImage x hThumbImage x sppThumbImage bytes
    QVariantMap histo;     ///< "HistoData" and "TotalPixelsInHisto", read by the exposure analysis
    QByteArray metadata;   ///< its ExifBuf (240 bytes)
    int orientation = 1;   ///< the EXIF orientation code (1 to 8) that turns it upright
};

class Step1State {
  public:
    // The list, one record per photo in list order, and its columns.
    const QList<SourcePhoto>& sources() const { return _sources; }
    QStringList sourcePath() const;
    QList<int> sourceCheckbox() const;
    QList<QByteArray> sourceThumbnail() const;
    /// The histograms the exposure analysis reads, one per listed photo.
    QVariantList sourceHisto() const;
    /// Replaces the histogram of each listed photo that histos has an entry for.
    void setSourceHisto(const QVariantList& histos);
    /// The exposure analysis's verdict per checked photo: -1 kept, else left out.
    const QVariantList& excludedPhotos() const { return _excludedPhotos; }
    void setExcludedPhotos(const QVariantList& excluded) { _excludedPhotos = excluded; }
    /// One ExifBuf (240 bytes) per listed photo, in list order.
    QVariantList sourceMetadata() const;
    /// The EXIF orientation code (1 to 8) each listed photo is turned upright by.
    QList<int> sourceOrientation() const;
    int wThumbImage() const { return _wThumbImage; }
    int hThumbImage() const { return _hThumbImage; }
    int sppThumbImage() const { return _sppThumbImage; }
    /// The flag of this window's running job (set at Next, cleared when the job ends).
    int isDuringProcessAndSave() const { return _duringProcessAndSave; }
    /// The exposure-check button, its hint and the help box are offered from two photos on.
    bool offersExposureCheck() const { return _sources.size() >= 2; }

    // The set's reference, as probed (a raw's converted size replaces it at Next).
    int isRealtorEdition() const { return _isRealtorEdition; }
    int nbProc() const { return _nbProc; }
    const QList<QStringList>& fileTypes() const { return _fileTypes; }
    const QStringList& types4OpenPanel() const { return _types4OpenPanel; }
    int wOrigImage() const { return _wOrigImage; }
    int hOrigImage() const { return _hOrigImage; }
    int sppOrigImage() const { return _sppOrigImage; }
    int bpsOrigImage() const { return _bpsOrigImage; }
    int wOrigInit() const { return _wOrigInit; }
    int hOrigInit() const { return _hOrigInit; }
    int bpsOrigInit() const { return _bpsOrigInit; }
    int iccLength() const { return _iccLength; }
    int iptcLen() const { return _iptcLen; }
    int dpi() const { return _dpi; }
    int orientation() const { return _orientation; }
    int is16to8() const { return _is16to8; }
    int exifFound() const { return _exifFound; }
    const QByteArray& profileData() const { return _profileData; }
    const QByteArray& exifData() const { return _exifData; }
    const QByteArray& gpsData() const { return _gpsData; }
    const QByteArray& iptcData() const { return _iptcData; }

    // The current image and the job's output bits (8, or 16 while a full-size pass runs).
    int wCurImage() const { return _wCurImage; }
    int hCurImage() const { return _hCurImage; }
    int sppCurImage() const { return _sppCurImage; }
    int bpsCurImage() const { return _bpsCurImage; }
    int bpsOut() const { return _bpsOut; }

  protected:
    QList<SourcePhoto> _sources;
    QVariantList _excludedPhotos;
    int _wThumbImage = 0, _hThumbImage = 0, _sppThumbImage = 0;
    int _duringProcessAndSave = 0;

    int _isRealtorEdition = 0;
    int _nbProc = 1;
    QList<QStringList> _fileTypes;
    QStringList _types4OpenPanel;
    int _wOrigImage = 0, _hOrigImage = 0, _sppOrigImage = 0, _bpsOrigImage = 0;
    int _wOrigInit = 0, _hOrigInit = 0, _bpsOrigInit = 0;
    int _iccLength = 0, _iptcLen = 0, _dpi = 0, _orientation = 0, _is16to8 = 0;
    int _exifFound = 0;
    QByteArray _profileData, _exifData, _gpsData, _iptcData;

    int _wCurImage = 0, _hCurImage = 0, _sppCurImage = 0, _bpsCurImage = 0, _bpsOut = 8;
};

// The list's columns, read from its records.
inline QStringList Step1State::sourcePath() const {
    QStringList column;
    for (const SourcePhoto& photo : _sources)
        column << photo.path;
    return column;
}

inline QList<int> Step1State::sourceCheckbox() const {
    QList<int> column;
    for (const SourcePhoto& photo : _sources)
        column << photo.checkbox;
    return column;
}

inline QList<QByteArray> Step1State::sourceThumbnail() const {
    QList<QByteArray> column;
    for (const SourcePhoto& photo : _sources)
        column << photo.thumbnail;
    return column;
}

inline QVariantList Step1State::sourceHisto() const {
    QVariantList column;
    for (const SourcePhoto& photo : _sources)
        column << photo.histo;
    return column;
}

inline void Step1State::setSourceHisto(const QVariantList& histos) {
    for (qsizetype i = 0; i < _sources.size() && i < histos.size(); ++i)
        _sources[i].histo = histos[i].toMap();
}

inline QVariantList Step1State::sourceMetadata() const {
    QVariantList column;
    for (const SourcePhoto& photo : _sources)
        column << photo.metadata;
    return column;
}

inline QList<int> Step1State::sourceOrientation() const {
    QList<int> column;
    for (const SourcePhoto& photo : _sources)
        column << photo.orientation;
    return column;
}
