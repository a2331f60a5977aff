// Worker script of the Office Open XML and OpenDocument extraction.
import { serveExtraction } from './extractionWorker';
import { extractOfficeText } from './officeExtraction';

serveExtraction(self as unknown as Parameters<typeof serveExtraction>[0], extractOfficeText);
