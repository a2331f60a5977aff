// Worker script of the legacy Office extraction. The prototypes are frozen before the workbook
// reader is loaded, which is why it is imported dynamically after that.
import { serveExtraction } from './extractionWorker';
import { freezeIntrinsics } from './freezeIntrinsics';

freezeIntrinsics();
const extractor = import('./legacyOfficeExtraction');
serveExtraction(self as unknown as Parameters<typeof serveExtraction>[0], async (bytes, ext, charLimit) =>
  (await extractor).extractLegacyOfficeText(bytes, ext, charLimit),
);
