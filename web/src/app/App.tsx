import { isControllerWindow } from '../bridge';
import { ChatShell } from './ChatShell';
import { ControllerWindow } from './ControllerWindow';

export default function App() {
  return isControllerWindow() ? <ControllerWindow /> : <ChatShell />;
}
